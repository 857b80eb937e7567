// Checkpoint orders (94) from the job queue daemon, passed to the step's starter after the node's
// checks, and the starter's checkpoint updates (93), applied to the step and passed on to the job
// queue daemon. This system has no checkpoint facility: a running step never has checkpointing
// enabled, and its starter refuses every order.
#ifndef ZV_STARTD_STARTDCKPT_H
#define ZV_STARTD_STARTDCKPT_H

#include "model/answer/CkptUpdateData.h"
#include "model/request/CkptParms.h"
#include "startd/trans/InboundStartd.h"
#include "startd/trans/StartdOutboundTransaction.h"

class StartdStep;

class StartdCkptParms : public CkptParms {
public:
    // A start failure with text to the job queue daemon that sent the order.
    void sendStartError(const string &text);
    // The order could not be handed to the starter.
    void ckptOrderFailure();

    string schedd_host;
};

class StartdCkptUpdateData : public CkptUpdateData {
public:
    bool processCkptStart(Step *s) override;
    bool processCkptEnd(Step *s) override;
    bool processCkptStartFail(Step *s) override;
    bool requestCkpt(Step *s) override;

    int acct_event = 0;  // 1 checkpoint start, 2 checkpoint end
};

// 94 to the step's starter.
class StartdCkptOrderOutboundTransaction : public StartdOutboundTransaction {
public:
    StartdCkptOrderOutboundTransaction(StartdCkptParms *order, StartdStep *step);
    ~StartdCkptOrderOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

private:
    StartdCkptParms *order_;
};

class StartdCkptOrderInboundTransaction : public InboundStartd {
public:
    StartdCkptOrderInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

class StartdCkptUpdateInboundTransaction : public InboundStartd {
public:
    StartdCkptUpdateInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
