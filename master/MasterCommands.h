// The master's transactions: the central-manager exchanges it receives (66 to 70) and sends (67 to
// 70), and the registration of its command table. They are small and belong together, so they
// share this file.
#ifndef ZV_MASTER_MASTERCOMMANDS_H
#define ZV_MASTER_MASTERCOMMANDS_H

#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/ProtocolResetCommand.h"
#include "fwork/ZvUserCommand.h"
#include "text/zvstring.h"

class CommandTable;

// Registers the twelve transactions of the master; those not built yet answer a logged refusal.
void registerMasterCommands(CommandTable &table);

class CMtimeoutCommand : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    int do_command() override;
    string cmHost;
};

class CMnotifyCommandIn : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    int do_command() override;
    string cmHost;
};

class CMheartbeatCommandIn : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    int do_command() override;
};

class CMrequestCommandIn : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    int do_command() override;
};

class CMretiringCommandIn : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    int do_command() override;
};

class CMnotifyStreamCommandOut : public OutboundTransAction {
public:
    explicit CMnotifyStreamCommandOut(const string &host)
        : OutboundTransAction(67, SOCKET_STREAM), cmHost(host) {}
    int do_command() override;
    int reInit(int attempts) override;
    void set_thread_control() override;
    int retries = 1;
    string cmHost;
};

class CMheartbeatCommandOut : public OutboundTransAction {
public:
    explicit CMheartbeatCommandOut(SocketType type = SOCKET_DGRAM) : OutboundTransAction(68, type) {}
    int do_command() override;
    int reInit(int attempts) override;
};

class CMrequestCommandOut : public OutboundTransAction {
public:
    CMrequestCommandOut() : OutboundTransAction(69, SOCKET_STREAM) {}
    int do_command() override;
    int reInit(int) override { return 0; }
};

class CMretiringCommandOut : public OutboundTransAction {
public:
    CMretiringCommandOut() : OutboundTransAction(70, SOCKET_STREAM) {}
    int do_command() override;
};

// 14 to the central manager: which job queue daemons are active. Never retried: the timer asks
// again.
class GetActiveScheddsOutboundTransaction : public OutboundTransAction {
public:
    GetActiveScheddsOutboundTransaction() : OutboundTransAction(14, SOCKET_STREAM) {}
    int do_command() override;
    int reInit(int) override { return 0; }
};

// 15 from any authenticated user: the public active job queue daemons, rotated.
class GetScheddListInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;
};

// 36 from root or an administrator on a configured machine: passed on to the node's daemons.
class MasterProtocolResetCommand : public InProtocolResetCommand {
public:
    using InProtocolResetCommand::InProtocolResetCommand;
    int apply() override;
};

// 71 from an administrator (authenticated, on a configured machine): stop, recycle and reconfigure
// act on the master; drain, resume, flush, suspend, the class orders and capture go on to the
// node's own daemons. Answers 0 accepted, -1 refused.
class ControlCommandIn : public ZvUserCommand {
public:
    using ZvUserCommand::ZvUserCommand;
    int do_command() override;
};

// The orders the master relays to its node's daemons: 45 drain, 46 resume, 47 flush, 48 suspend
// (no payload), 61 capture, 85 and 86 class drain and resume (the control request). No answer.
class CtlParms;
class NodeOrderOut : public OutboundTransAction {
public:
    // The mark of the file-system watch's 45 and 46 (after the order, where node control's
    // send nothing): its drain is a reason of its own at the node.
    enum { FILE_SYSTEM = 1 };
    NodeOrderOut(int number, CtlParms *request, int mark = 0);
    ~NodeOrderOut() override;
    int do_command() override;
    int reInit(int attempts) override { return attempts < 2; }

private:
    CtlParms *request_;
    int mark_;
};

// 111, 112, 113 and 145 to a daemon of this node: an integer element, on (1) or off (0); one
// integer read back. A failed delivery is tried three more times.
class BinaryControlCommand : public OutboundTransAction {
public:
    BinaryControlCommand(int number, int value) : OutboundTransAction(number, SOCKET_STREAM), value(value) {}
    int do_command() override;
    int reInit(int) override { return retriesLeft-- > 0; }
    int value;
    int retriesLeft = 3;
};

#endif
