/*
 * Each interval runs the running daemon's check of its terminated directory; destruction first
 * stops the timer, then waits for it to go idle.
 */
#include "startd/TerminatedJobTimer.h"

#include "startd/Startd.h"

TerminatedJobTimer::~TerminatedJobTimer() {
    update_interval(0);
    wait_till_inactive();
}

void TerminatedJobTimer::IntervalAction() {
    if (Startd::theStartd) Startd::theStartd->check_terminated_dir();
}
