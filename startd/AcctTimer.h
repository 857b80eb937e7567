// The daemon's timer of the accounting pass over the node's steps.
#ifndef ZV_STARTD_ACCT_TIMER_H
#define ZV_STARTD_ACCT_TIMER_H

#include "thread/IntervalTimer.h"

class AcctTimer : public IntervalTimer {
public:
    ~AcctTimer() override;
    void IntervalAction() override;
};

#endif
