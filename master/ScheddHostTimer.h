// Asks the central manager for the active job queue daemons while this machine runs the active
// central manager: first after 5 s, then at twice the interval before, at most every 10 minutes.
#ifndef ZV_MASTER_SCHEDDHOSTTIMER_H
#define ZV_MASTER_SCHEDDHOSTTIMER_H

#include "thread/IntervalTimer.h"

class ScheddHostTimer : public IntervalTimer {
public:
    enum { FIRST_MS = 5000, MAX_MS = 600000 };
    ~ScheddHostTimer() override;
    int lock_needed() override { return 1; }
    void IntervalAction() override;
    // The interval that follows ms.
    static int nextInterval(int ms);
};

#endif
