// A protocol reset names a machine and the protocol version its daemons speak; -1 makes the next
// transaction from it teach the version anew. An administrator sends it to a master (36), which
// passes it on to its own node's daemons (71). Request: the machine name and the version, then
// (on 71) two further integers the receivers do not use. Answer: an XDR int, 0 when the version
// was set, -1 when the request was refused or names no known machine.
#ifndef ZV_FWORK_PROTOCOLRESETCOMMAND_H
#define ZV_FWORK_PROTOCOLRESETCOMMAND_H

#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class InProtocolResetCommand : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    PeerPolicy peerPolicy() const override { return PEER_DAEMON_OR_ADMIN; }
    // Reads the request, runs apply when it may, and answers.
    int do_command() override;

    // Whether the sender may reset (the peer policy has already been checked).
    virtual bool accepted() { return true; }
    // Acts on the request; 0 done, -1 refused.
    virtual int apply();
    // Sets the named machine's last known version; 0 done, -1 when the machine is unknown.
    static int setVersion(const string &machine, int version);

    string machine;
    int value = -1;
};

// 71 at a node's daemon: only the node's own master passes a reset on.
class LocalProtocolResetCommand : public InProtocolResetCommand {
public:
    using InProtocolResetCommand::InProtocolResetCommand;
    PeerPolicy peerPolicy() const override { return PEER_DAEMON; }
    bool accepted() override;
};

class OutProtocolResetCommand : public OutboundTransAction {
public:
    enum { NUMBER = 71 };
    OutProtocolResetCommand(const string &machine, int value, int flags = 0, int kind = 3)
        : OutboundTransAction(NUMBER, SOCKET_STREAM),
          machine_(machine),
          value_(value),
          flags_(flags),
          kind_(kind) {}
    int do_command() override;
    // Answer of the receiver, -2 while none was read.
    int answer() const { return answer_; }

private:
    string machine_;
    int value_, flags_, kind_;
    int answer_ = -2;
};

#endif
