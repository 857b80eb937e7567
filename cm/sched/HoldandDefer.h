// The default scheduler: each machine of the server list, best first, is offered the best waiting
// step of the classes it serves; parallel steps hold the machines they get until they have enough,
// and a machine and class whose steps did not fit is not scanned again until the class changes or,
// for refusals of the machine's present state, until the rescan interval has passed.
#ifndef ZV_CM_HOLDANDDEFER_H
#define ZV_CM_HOLDANDDEFER_H

#include "Scheduler.h"

class HoldandDefer : public Scheduler {
public:
    explicit HoldandDefer(int bitmap_length) : Scheduler(HOLD_AND_DEFER, bitmap_length) {}
    // No domains and no machine maps here.
    void scheduler_init() override {}
    void do_dispatching() override;
    void inform_changes(cmMachine *) override {}
};

#endif
