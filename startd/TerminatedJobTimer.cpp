#include "startd/TerminatedJobTimer.h"

TerminatedJobTimer::~TerminatedJobTimer() {
    update_interval(0);
    wait_till_inactive();
}

// The pass over the node's steps is not run here yet.
void TerminatedJobTimer::IntervalAction() {}
