#include "startd/ContextTimer.h"

#include "fwork/Process.h"
#include "startd/Startd.h"

ContextTimer::~ContextTimer() {
    update_interval(0);
    wait_till_inactive();
}

void ContextTimer::IntervalAction() {
    Startd *s = Startd::theStartd;
    if (!s) return;
    s->check_orphan();
    // Adopted task groups whose end nobody took are let go here at the latest.
    Process::reap();
    s->updateContext();
}
