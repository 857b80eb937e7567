// Checkpoint orders (94) from users and the interface, and the updates (93) that go back to a
// requester waiting on its own port. This system has no checkpoint facility: its nodes never start a
// step with checkpointing enabled, so most orders end in a refusal told to the requester.
#ifndef ZV_SCHEDD_SCHEDDCKPT_H
#define ZV_SCHEDD_SCHEDDCKPT_H

#include "api/CkptUpdateOutboundTransaction.h"
#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/ZvUserCommand.h"
#include "model/answer/CkptUpdateData.h"
#include "model/request/CkptParms.h"

class ScheddStep;

class ScheddCkptParms : public CkptParms {
public:
    // A start-failure update with text to the requester of this order; nothing when nobody waits.
    void sendStartError(const string &text);
    // Queues the order to the execute-node daemon of the step's first machine; the caller holds
    // the step's lock.
    void startCkpt(ScheddStep *ss);
    static void runCkptOrder(void *order);

    string machine_name;
};

// 94 to the execute-node daemon of the step's first machine.
class CkptOrderOutboundTransaction : public OutboundTransAction {
public:
    explicit CkptOrderOutboundTransaction(ScheddCkptParms *order);
    ~CkptOrderOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

private:
    ScheddCkptParms *order_;
};

class ScheddCkptOrderInboundTransaction : public ZvUserCommand {
public:
    ScheddCkptOrderInboundTransaction(ZvStream &s, ZvMachine *m) : ZvUserCommand(s, m) {}
    int do_command() override;
};

// An update from the step's execute node, applied to the daemon's copy of the step, passed on to
// the central manager and to a waiting requester, and stored.
class ScheddCkptUpdateData : public CkptUpdateData {
public:
    bool processCkptStart(Step *s) override;
    bool processCkptEnd(Step *s) override;
    bool processCkptStartFail(Step *s) override;
    void runProcessData();

private:
    void sendToRequester(Step *s);
    void sendToNegotiator();
    // The step's record while its lock is held, for the stores.
    ScheddStep *ss_ = nullptr;
};

// 93 from an execute-node daemon.
class ScheddCkptUpdateInboundTransaction : public InboundTransAction {
public:
    ScheddCkptUpdateInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
