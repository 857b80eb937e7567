// Gives the daemons' restart budget back, one restart per expiry.
#ifndef ZV_MASTER_RESTARTTIMER_H
#define ZV_MASTER_RESTARTTIMER_H

#include "thread/IntervalTimer.h"

class RestartTimer : public IntervalTimer {
public:
    ~RestartTimer() override;
    void IntervalAction() override;
};

#endif
