// 93 from a job queue daemon: a running step's checkpoint started or ended. The time spent writing
// a checkpoint does not count against the step's wall-clock limits.
#ifndef ZV_CM_CMCKPTUPDATEINBOUNDTRANSACTION_H
#define ZV_CM_CMCKPTUPDATEINBOUNDTRANSACTION_H

#include "InboundScheddTransAction.h"
#include "model/answer/CkptUpdateData.h"

class CmCkptUpdateData : public CkptUpdateData {
public:
    // The start takes the step out of both wall-clock queues; the end pushes both end times by the
    // checkpoint's duration and puts it back. Called under "Update Queues" and the step's lock.
    bool processCkptStart(Step *s) override;
    bool processCkptEnd(Step *s) override;
};

class CmCkptUpdateInboundTransaction : public InboundScheddTransAction {
public:
    CmCkptUpdateInboundTransaction(ZvStream &s, ZvMachine *m) : InboundScheddTransAction(s, m) {}
    int do_command() override;
};

#endif
