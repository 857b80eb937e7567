// The daemon's timer of the job limit pass over the node's steps.
#ifndef ZV_STARTD_LIMIT_TIMER_H
#define ZV_STARTD_LIMIT_TIMER_H

#include "thread/IntervalTimer.h"

class LimitTimer : public IntervalTimer {
public:
    ~LimitTimer() override;
    void IntervalAction() override;
};

#endif
