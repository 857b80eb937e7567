// The central manager timer: heartbeats while this machine is active, the silence check while it
// stands by.
#ifndef ZV_MASTER_CMRTIMER_H
#define ZV_MASTER_CMRTIMER_H

#include <time.h>

#include "thread/IntervalTimer.h"

class CMRTimer : public IntervalTimer {
public:
    ~CMRTimer() override;
    void IntervalAction() override;
    time_t lastSent = 0;
    time_t lastCheck = 0;
    time_t now = 0;
};

#endif
