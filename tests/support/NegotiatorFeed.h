// An in-process negotiator fed one job queue daemon's jobs as its job list carries them, with
// its start orders dropped: what the cycle's tests and benchmarks share.
#ifndef ZV_TESTS_SUPPORT_NEGOTIATORFEED_H
#define ZV_TESTS_SUPPORT_NEGOTIATORFEED_H

#include <vector>

#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "fwork/OutboundTransAction.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

namespace zvtest {

// Start orders go nowhere: the cycle is what is looked at, not the delivery.
inline int dropOrder(ZvMachine *, const char *, int, OutboundTransAction *t, int, int) {
    t->get_ref(nullptr);
    t->rel_ref(nullptr);
    return 1;
}

// Jobs make(1) .. make(count) written as a job queue daemon writes them, read back and filed as
// the negotiator does; false when the stream does not read back.
template <class Make>
bool feedJobs(cm *c, cmMachine *schedd, int count, Make make, const char *who) {
    ZvStream out(NetRecordStream::growable);
    out.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_SCHEDD, NetStream::ROUTE_CM, 7));
    out.encode();
    for (int n = 1; n <= count; n++) {
        Job *j = make(n);
        Element::route_encode(out, j);
        zv_release_element(j);
    }
    IntElement end(9);
    Element::route_encode(out, &end);
    datum d{const_cast<char *>(out.bufferData()), static_cast<int>(out.bufferSize())};
    ZvStream in(d);
    in.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_SCHEDD, NetStream::ROUTE_CM, 7));
    std::vector<cmJob *> jobs;
    if (c->receive_steps(in, schedd, jobs) != 1) return false;
    c->lockQueues(who);
    c->process_received_steps(jobs, schedd);
    c->unlockQueues(who);
    return true;
}

}  // namespace zvtest

#endif
