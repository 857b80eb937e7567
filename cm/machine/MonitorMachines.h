// The machine monitor's timer: each period it looks for machines whose daemons went silent.
#ifndef ZV_CM_MONITORMACHINES_H
#define ZV_CM_MONITORMACHINES_H

#include "thread/IntervalTimer.h"

class MonitorMachines : public IntervalTimer {
public:
    ~MonitorMachines() override {
        update_interval(0);
        wait_till_inactive();
    }
    int lock_needed() override { return 0; }
    void IntervalAction() override;
};

#endif
