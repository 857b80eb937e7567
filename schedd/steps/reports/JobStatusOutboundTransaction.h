// A step's change reported to the central manager (8 removed, 9 started, 12 vacated, 98 preempted,
// 99 resumed, 114 starting): the step's id and dispatch time, copied when built. Retried until the
// manager acknowledges it; one the manager keeps refusing while it is reachable is dropped after a
// bound, and a reset (22) is queued so that the manager takes the daemon's jobs afresh.
#ifndef ZV_SCHEDD_JOBSTATUSOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBSTATUSOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"

class JobStatusOutboundTransaction : public OutboundStepTransAction {
public:
    JobStatusOutboundTransaction(int number, const string &step_id, int dispatch_time);
    int do_command() override;
    int reInit(int attempts) override;

    const string &stepId() const { return step_id_; }
    // Refusals by a reachable manager before the report is dropped.
    static int refusal_limit;

protected:
    // The fields after the dispatch time; false when one cannot be written (logged).
    virtual bool sendExtra() { return true; }
    virtual const char *prefix() const { return "JobStatusOutTx"; }
    string step_id_;
    int dispatch_time_;
    int refusals_;
    bool reached_;
};

#endif
