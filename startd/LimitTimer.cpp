/*
 * Runs the job limit check at each tick, unless the daemon is shutting down.
 */
#include "startd/LimitTimer.h"

#include "startd/Startd.h"

LimitTimer::~LimitTimer() {
    update_interval(0);
    wait_till_inactive();
}

void LimitTimer::IntervalAction() {
    Startd *s = Startd::theStartd;
    if (s && !s->shuttingDown) s->starterTable.job_limit_check();
}
