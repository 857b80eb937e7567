/*
 * Sends the accounting totals at each tick, unless the daemon is shutting down.
 */
#include "startd/AcctTimer.h"

#include "startd/Startd.h"

AcctTimer::~AcctTimer() {
    update_interval(0);
    wait_till_inactive();
}

void AcctTimer::IntervalAction() {
    Startd *s = Startd::theStartd;
    if (s && !s->shuttingDown) s->starterTable.send_acct_totals();
}
