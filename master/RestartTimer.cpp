/*
 * Each expiry has the master, if there is one, lower its restart counts; destruction stops the
 * timer, then waits out a running action.
 */
#include "master/RestartTimer.h"

#include "log/dprintf.h"
#include "master/Master.h"

RestartTimer::~RestartTimer() {
    update_interval(0);
    wait_till_inactive();
}

void RestartTimer::IntervalAction() {
    dprintfx(D_FULLDEBUG, 0, "Entering RestartTimer::IntervalAction \n");
    if (Master::theMaster) Master::theMaster->decrementRestartCounts();
}
