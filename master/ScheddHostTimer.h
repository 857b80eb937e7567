// Asks the central manager for the active job queue daemons; its action is not built yet.
#ifndef ZV_MASTER_SCHEDDHOSTTIMER_H
#define ZV_MASTER_SCHEDDHOSTTIMER_H

#include "thread/IntervalTimer.h"

class ScheddHostTimer : public IntervalTimer {
public:
    ~ScheddHostTimer() override;
    void IntervalAction() override {}
};

#endif
