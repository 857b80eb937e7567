/*
 * Serves two queries that both open with a QueryParms record. The job query first gathers the
 * steps asked for, holding a reference on each, and only then turns the stream round to write
 * their jobs and the end marker. The other checks one flag and leaves the answer to the daemon,
 * which writes to the same stream.
 */
#include "startd/trans/QueryJobInboundTransaction.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/request/QueryParms.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

namespace {
bool endMarker(ZvStream &s) {
    // The 9 goes out as an Element with its own encoding, not as a bare int.
    Element *nine = Element::allocate_int(9);
    bool ok = Element::route_encode(s, nine) && s.endofrecord(true);
    zv_release_element(nine);
    return ok;
}
}  // namespace

int QueryJobInboundTransaction::do_command() {
    dprintfx(D_SCHEDD, 0, "Startd received QUERY JOB command.\n");
    stream_->decode();
    Element *e = nullptr;
    QueryParms *q = nullptr;
    // e is kept beside q: a record of another type leaves q null but must still be released at the
    // end.
    if (Element::route_decode(*stream_, e) && e) q = dynamic_cast<QueryParms *>(e);
    if (q) stream_->skiprecord();
    std::vector<StartdStep *> found;
    Startd *d = Startd::theStartd;
    // Missing parameters do not end the call: the asker still gets the end marker, as for an empty
    // list.
    if (!q) {
        dprintfx(D_ALWAYS, 0, "QUERY: Cannot receive command parameters.\n");
    } else if (q->query_flags == QueryParms::QUERY_STEPID && d) {
        for (int i = 0; i < q->steps.size(); i++) {
            dprintfx(D_SCHEDD, 0, "QUERY: Starting QUERY_STEPID.\n");
            dprintfx(D_SCHEDD, 0, "QUERY: Looking for stepid %s.\n", q->steps[i].c_str());
            // The entry comes with a reference, given back in the sending loop. An id asked for
            // twice is found twice, sent twice and released twice.
            if (StartdStep *s = d->starterTable.getEntry(q->steps[i])) {
                dprintfx(D_SCHEDD, 0, "QUERY: Found job %s.\n", s->job() ? s->job()->id().c_str() : "");
                found.push_back(s);
            }
        }
    } else if (q->query_flags == QueryParms::QUERY_PROCID) {
        // A starter's processes are not the node's to name: no step is found by process id.
        for (int i = 0; i < q->procids.size(); i++) {
            dprintfx(D_SCHEDD, 0, "QUERY: Starting QUERY_PROCID.\n");
            dprintfx(D_SCHEDD, 0, "QUERY: Looking for pid %d.\n", atoi(q->procids[i].c_str()));
        }
    }
    stream_->encode();
    unsigned int saved = stream_->routeFlag();
    bool ok = true;
    for (StartdStep *s : found) {
        // After a failed send the loop runs on only to release the remaining steps. A step without
        // a job is passed over.
        if (ok && s->job()) {
            stream_->setRouteFlag(0x4100001f);
            Element *j = s->job();
            ok = stream_->route(j);
            stream_->setRouteFlag(saved);
        }
        s->relRef("QueryJobInboundTransaction");
    }
    if (!ok || !endMarker(*stream_)) {
        dprintfx(D_ALWAYS, 0, "%sCannot send ending integer indicator, errno=%d.\n", q ? "" : " ", errno);
        status_ = 0;
    } else {
        status_ = 1;
    }
    if (e) zv_release_element(e);
    return status_;
}

int DaemonInfoCommand::do_command() {
    stream_->decode();
    Element *e = nullptr;
    QueryParms *q = nullptr;
    if (Element::route_decode(*stream_, e) && e) q = dynamic_cast<QueryParms *>(e);
    if (!q) {
        if (e) zv_release_element(e);
        dprintfx(D_ALWAYS, 0, "DaemonInfoCommand: Failure routing QueryParms.\n");
        return status_ = 0;
    }
    stream_->skiprecord();
    // A bit test, so other flags may be set beside QUERY_PERF; the job query above compares the
    // whole value instead.
    if (!(q->query_flags & QueryParms::QUERY_PERF)) {
        dprintfx(D_ALWAYS, 0, "DaemonInfoCommand: Query flag was not QUERY_PERF.\n");
        dprintfx(D_ALWAYS, 0, "DaemonInfoCommand: Transaction not performed.\n");
        zv_release_element(e);
        return status_ = 0;
    }
    status_ = Startd::theStartd ? Startd::theStartd->performanceDataRequest(*stream_) : 0;
    zv_release_element(e);
    return status_;
}
