/*
 * Each expiry queues a request to the negotiator, then lengthens the interval unless the timer was
 * stopped.
 */
#include "master/ScheddHostTimer.h"

#include "master/Master.h"
#include "master/MasterCommands.h"

ScheddHostTimer::~ScheddHostTimer() {
    update_interval(0);
    wait_till_inactive();
}

int ScheddHostTimer::nextInterval(int ms) {
    if (ms >= MAX_MS) return ms;
    // 320000 doubles to 640000 and is cut to 600000.
    long long twice = 2LL * ms;
    return twice > MAX_MS ? MAX_MS : static_cast<int>(twice);
}

void ScheddHostTimer::IntervalAction() {
    if (Master::theMaster) Master::theMaster->queueNegotiator(new GetActiveScheddsOutboundTransaction());
    int ms = interval();
    // A stop made while the request was queued stays a stop.
    if (ms > 0) update_interval(nextInterval(ms));
}
