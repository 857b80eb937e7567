/*
 * Receives a machine's adapter list as one block and puts it on that machine's report queue
 * instead of applying it here. Senders of a version above 90 are then answered with two cluster
 * settings.
 */
#include "SendAllAdaptersInboundTransaction.h"

#include <cstdlib>

#include "StartdReportLocalTransaction.h"
#include "cm.h"
#include "cmMachine.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/core/spec_numbers.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

void SendAllAdaptersInboundTransaction::set_thread_control() { Thread::loseControl(); }

int SendAllAdaptersInboundTransaction::do_command() {
    const char *fn = "virtual void SendAllAdaptersInboundTransaction::do_command()";
    cmMachine *m = dynamic_cast<cmMachine *>(machine_);
    // Starts out null so that the free on the failure path has a defined pointer even if nothing
    // was read.
    datum d{nullptr, 0};
    stream_->decode();
    bool ok = stream_->route(d) && stream_->skiprecord();
    if (!ok || !m) {
        dprintfx(D_ALWAYS, 0,
                 "SendAllAdapters: Cannot receive machine's adapter list buffer from Startd at %s\n",
                 m ? m->name().c_str() : "");
        free(d.dptr);
        return status_ = 0;
    }
    // The block goes with the queued transaction, so it is not freed here from this point on.
    m->reportQueue()->enQueue(new StartdReportLocalTransaction(120, m, d), m);
    // A sender at 90 gets no answer, one at 91 does.
    if (remoteVersion() <= 90) return status_ = 1;
    ZvCluster *c = ZvConfig::this_cluster;
    // Without a cluster record the values sent are 3 and 0.
    struct {
        int spec;
        int value;
    } pairs[] = {{ZV_CLUSTER_SCHEDULER_TYPE, c ? c->scheduler_type : 3},
                 {ZV_CLUSTER_PREEMPTION_SUPPORT, c ? c->preempt_support_type : 0}};
    stream_->encode();
    status_ = 1;
    // Each setting goes out as its specification number followed by an integer element; the
    // end-of-list number closes the series, so no count is sent.
    for (auto &p : pairs) {
        Element *e = Element::allocate_int(p.value);
        int spec = p.spec;
        bool sent = stream_->route(spec) && stream_->route(e);
        zv_release_element(e);
        if (!sent) {
            dprintfx(D_ALWAYS, 0, "%s: Unable to send data (%s).\n", fn, specification_name(p.spec));
            return status_ = 0;
        }
    }
    int end = ZV_END_OF_LIST;
    if (!stream_->route(end) || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "%s: Unable to send data.\n", fn);
        status_ = 0;
    }
    return status_;
}
