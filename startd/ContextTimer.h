// The daemon's timer of the machine poll: the orphan check, then the poll and, when due, the report to the
// central manager.
#ifndef ZV_STARTD_CONTEXT_TIMER_H
#define ZV_STARTD_CONTEXT_TIMER_H

#include "thread/IntervalTimer.h"

class ContextTimer : public IntervalTimer {
public:
    ~ContextTimer() override;
    void IntervalAction() override;
};

#endif
