/*
 * Sends an execute node its own view of a job. do_command reads the step id, answers 1 or 0,
 * encodes the job into memory, writes that buffer to the stream and waits for an ack. While the
 * job is encoded, RouteFilterScope makes this object the filter, and enableRoute decides which
 * steps, machines and tasks go into the copy.
 */
#include "SendJobObjectInboundTransaction.h"

#include "JobStepsLock.h"
#include "ScheddJob.h"
#include "log/dprintf.h"
#include "model/core/Context.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/machine/ZvMachine.h"
#include "stream/MemoryEncoder.h"
#include "stream/ZvStream.h"

int SendJobObjectInboundTransaction::enableRoute(Element *e) {
    if (!e) return 1;
    const char *peer = machine_ ? machine_->name().c_str() : "";
    switch (e->sub_type()) {
        case ZV_STEP_TYPE: {
            Step *s = dynamic_cast<Step *>(e);
            // With host.12.0 requested, the sibling step host.12.1 gets 0 here and is left out of
            // the copy.
            if (!s || s->id() != step_id_) return 0;
            dprintfx(D_SCHEDD, 0, "SEND_JOB_OBJECT: Sending step %s to Startd on %s.\n", step_id_.c_str(),
                     peer);
            return 1;
        }
        case ZV_MACHINE_TYPE: {
            ZvMachine *m = dynamic_cast<ZvMachine *>(e);
            // Machines are matched by name, not by pointer, and with no known peer every machine
            // is left out.
            return m && machine_ && m->name() == machine_->name() ? 1 : 0;
        }
        case ZV_TASK_TYPE: {
            Task *t = dynamic_cast<Task *>(e);
            // Tasks other than the master pass for whichever node asks; only the master is tied to
            // one machine.
            if (!t || !t->isMaster()) {
                dprintfx(D_SCHEDD, 0, "SEND_JOB_OBJECT: Step %s sending the slave task to Startd on %s.\n",
                         step_id_.c_str(), peer);
                return 1;
            }
            UiLink<Status> *cur = nullptr;
            ZvMachine *first = step_ ? step_->getFirstMachine(cur) : nullptr;
            // For a step on machines A, B and C in that order, A receives the master task while B
            // and C get 0. A step with no machine sends it to no one.
            if (!first || !machine_ || first->name() != machine_->name()) return 0;
            dprintfx(D_SCHEDD, 0, "SEND_JOB_OBJECT: Step %s sending the Master task to Startd on %s.\n",
                     step_id_.c_str(), peer);
            return 1;
        }
        default:
            return 1;
    }
}

int SendJobObjectInboundTransaction::do_command() {
    if (!readStep("SEND_JOB_OBJECT")) {
        dprintfx(D_ALWAYS, 0, "SEND_JOB_OBJECT: Error receiving step id from Startd. errno = %d.\n", errno);
        return status_ = 0;
    }
    stream_->encode();
    int found = step_ ? 1 : 0;
    if (!found)
        dprintfx(D_ALWAYS, 0, "SEND_JOB_OBJECT: Cannot find the data for step %s.\n", step_id_.c_str());
    if (!stream_->route(found) || !stream_->endofrecord(true))
        dprintfx(D_ALWAYS, 0, "SEND_JOB_OBJECT: Error sending ack to Startd for step %s.\n",
                 step_id_.c_str());
    if (!found) return 1;
    // The job is encoded under its locks and written once they are let go: a node that stops
    // reading holds up no one else.
    unsigned int saved = stream_->routeFlag();
    stream_->setRouteFlag(0x24000003);
    MemoryEncoder copy(*stream_);
    copy.encode();
    bool ok;
    {
        // The record lock is taken before the step locks and, by scope order, released after them.
        // The filter is in force only inside this block.
        std::lock_guard<std::mutex> g(record_->lock());
        RouteFilterScope scope(copy, this);
        Element *e = record_->job();
        JobStepsLock steps(record_->job());
        ok = copy.route(e);
    }
    ok = copy.writeTo(*stream_) && ok && stream_->endofrecord(true);
    // The flag is restored before the result is checked, so the failure path leaves the stream as
    // it was too.
    stream_->setRouteFlag(saved);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "SEND_JOB_OBJECT: Error sending job to Startd for step %s.\n",
                 step_id_.c_str());
        return 1;
    }
    stream_->decode();
    int ack = 0;
    // A missing ack is only logged; the return value and status_ stay the same.
    if (!stream_->route(ack) || !stream_->skiprecord())
        dprintfx(D_ALWAYS, 0, "SEND_JOB_OBJECT: cannot receive ack from Startd for step %s.\n",
                 step_id_.c_str());
    return 1;
}
