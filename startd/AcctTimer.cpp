#include "startd/AcctTimer.h"

AcctTimer::~AcctTimer() {
    update_interval(0);
    wait_till_inactive();
}

// The pass over the node's steps is not run here yet.
void AcctTimer::IntervalAction() {}
