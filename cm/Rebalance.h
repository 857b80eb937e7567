// The system-priority recalculation: each interval the waiting steps' priorities are computed
// again from their users' and groups' counts, and a step whose priority changed is filed again
// under the new one, so the wait order follows the counts as they change.
#ifndef ZV_CM_REBALANCE_H
#define ZV_CM_REBALANCE_H

#include "ScanSteps.h"
#include "thread/IntervalTimer.h"

class cmStep;

class Rebalance : public IntervalTimer, public ScanSteps {
public:
    ~Rebalance() override {
        update_interval(0);
        wait_till_inactive();
    }
    int lock_needed() override { return 0; }
    void IntervalAction() override;

    // Whether the step is looked at: a waiting step, and while collecting only one whose
    // priority changed.
    int check_step(cmStep *s) override;
    // Files a collected step again under its new priority; the caller holds "Update Queues".
    void process_step(cmStep *s) override;

private:
    int scanning = 0;
};

#endif
