/*
 * Encodes the machine record into a buffer when the transaction is built, and later sends that
 * buffer and reads back a list of typed values. The machine is locked only while it is encoded,
 * never during the network exchange. The two values of interest, scheduler type and preemption
 * support, are handed to the daemon together once the whole list has been read.
 */
#include "startd/trans/SendAllAdaptersOutboundTransaction.h"

#include <cstdlib>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/core/spec_numbers.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

namespace {

const char *const FN = "virtual void SendAllAdaptersOutboundTransaction::do_command()";

}  // namespace

SendAllAdaptersOutboundTransaction::SendAllAdaptersOutboundTransaction(StartdMachine *m)
    : OutboundTransAction(120, SOCKET_STREAM), buffer_{nullptr, 0} {
    routeCodes(4, 3);
    dprintfc(D_STARTD,
             "SendAllAdapters: Preparing machine object buffer with adapter list only to Central Manager.\n");
    // A stream in memory stands in for the connection; bufferFlush leaves the bytes in buffer_,
    // which the destructor frees.
    ZvStream s(NetRecordStream::growable);
    s.encode();
    m->readLock(__PRETTY_FUNCTION__);
    s.setRouteFlag(ROUTE);
    bool ok = Element::route_encode(s, m) && s.bufferFlush(buffer_);
    m->unlock(__PRETTY_FUNCTION__);
    if (!ok) dprintfc(D_ALWAYS, "SendAllAdapters: Failed to buffer machine context.\n");
}

SendAllAdaptersOutboundTransaction::~SendAllAdaptersOutboundTransaction() {
    free(buffer_.dptr);
    // Done in the destructor so that the asking ends however the transaction ends, answered or
    // not. Transactions not marked by endsAsking leave the daemon's asking alone.
    if (asking_ && Startd::theStartd) Startd::theStartd->cmAskDone();
}

// It waits for the central manager's answer without the run lock.
void SendAllAdaptersOutboundTransaction::set_thread_control() { Thread::loseControl(); }

int SendAllAdaptersOutboundTransaction::do_command() {
    dprintfc(D_STARTD,
             "SendAllAdapters: Sending machine object buffer with adapter list only to Central Manager.\n");
    stream_->encode();
    // A failed send is only logged; the reading below decides the status.
    if (!stream_->route(buffer_))
        dprintfc(D_ALWAYS, "SendAllAdapters: Failed to send machine's adapter list to Central Manager.\n");
    else if (!stream_->endofrecord(true))
        dprintfc(D_ALWAYS, "SendAllAdapters: Failed to send endofrecord to Central Manager.\n");
    stream_->decode();
    Startd *sd = Startd::theStartd;
    // Absent from the answer: taken as equal to the ones in force here.
    int cmSched = sd ? sd->runningSchedulerType() : ZV_DEFAULT;
    int cmPreempt = sd ? sd->runningPreemptType() : 0;
    // The answer is a run of pairs, a specification number and then an element, closed by
    // ZV_END_OF_LIST. With both types present the loop reads number, element, number, element,
    // end.
    for (;;) {
        int spec = 0;
        if (!stream_->route(spec)) {
            dprintfc(D_ALWAYS, "%s: Unable to route data specification.\n", FN);
            status_ = 0;
            return 0;
        }
        if (spec == ZV_END_OF_LIST) break;
        Element *e = nullptr;
        if (!Element::route_decode(*stream_, e)) {
            dprintfc(D_ALWAYS, "%s: Unable to receive data (%s).\n", FN, specification_name(spec));
            status_ = 0;
            return 0;
        }
        int v = 0;
        // A value that does not convert to an integer leaves the default in place. Elements with
        // other numbers are decoded and released as well, which keeps the reading in step with the
        // pairs.
        if (spec == ZV_CLUSTER_SCHEDULER_TYPE && e->to_int(v)) cmSched = v;
        if (spec == ZV_CLUSTER_PREEMPTION_SUPPORT && e->to_int(v)) cmPreempt = v;
        zv_release_element(e);
    }
    stream_->skiprecord();
    status_ = 1;
    if (!sd) return 1;
    // Asked for again because the answer may have overwritten the defaults taken above.
    int localSched = sd->runningSchedulerType(), localPreempt = sd->runningPreemptType();
    if (cmSched == localSched)
        dprintfc(D_STARTD, "%s: Central Manager scheduler type, %s, matches local scheduler type, %s.\n", FN,
                 enum_to_string(static_cast<Sched_Type>(cmSched)),
                 enum_to_string(static_cast<Sched_Type>(localSched)));
    // Preemption support is compared here only when both sides run BACKFILL. These tests only log
    // matches; the daemon gets both values below in every case.
    if (cmSched == localSched && localSched == BACKFILL && cmPreempt == localPreempt)
        dprintfc(D_STARTD,
                 "%s: Central Manager preempt support type, %s, matches local preempt support type, %s.\n",
                 FN, preemptSupportName(cmPreempt), preemptSupportName(localPreempt));
    sd->cmTypesAnswered(cmSched, cmPreempt);
    return 1;
}
