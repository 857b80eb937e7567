// The daemon's timer of the hourly sweep of ended steps' records.
#ifndef ZV_STARTD_TERMINATED_JOB_TIMER_H
#define ZV_STARTD_TERMINATED_JOB_TIMER_H

#include "thread/IntervalTimer.h"

class TerminatedJobTimer : public IntervalTimer {
public:
    ~TerminatedJobTimer() override;
    void IntervalAction() override;
};

#endif
