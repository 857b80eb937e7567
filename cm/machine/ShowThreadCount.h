// Every five minutes (when the transaction-count debug flag was on at start-up), the connection and
// transaction counts of all machines, summed, go to the log.
#ifndef ZV_CM_SHOWTHREADCOUNT_H
#define ZV_CM_SHOWTHREADCOUNT_H

#include "thread/IntervalTimer.h"

class ShowThreadCount : public IntervalTimer {
public:
    ~ShowThreadCount() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override;
};

#endif
