// 93 to the starter: a checkpoint progress record for its step. A request is answered with the
// node's consent; the other events are applied to the step and passed on to the node.
#ifndef ZV_STARTER_CKPTUPDATEINBOUNDTRANSACTION_H
#define ZV_STARTER_CKPTUPDATEINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"
#include "model/answer/CkptUpdateData.h"

class JobMgr;

class StarterCkptUpdateData : public CkptUpdateData {
public:
    explicit StarterCkptUpdateData(JobMgr *mgr) : mgr_(mgr) {}
    bool processCkptStart(Step *s) override;
    bool processCkptEnd(Step *s) override;
    bool processCkptStartFail(Step *s) override;
    bool requestCkpt(Step *s) override;

private:
    JobMgr *mgr_;
};

class StarterCkptUpdateInboundTransaction : public InboundTransAction {
public:
    StarterCkptUpdateInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
