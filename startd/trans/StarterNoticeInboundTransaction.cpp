/*
 * Takes two notices from a step's starter, each read in full before a reply is written on the same
 * stream. The master task notice is acknowledged and logged; the tasks-ended notice also moves the
 * step to STEP_STATE_TASKS_ENDED. Each step found in the table carries a reference that must be
 * dropped on every way out.
 */
#include "startd/trans/StarterNoticeInboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

int MasterTaskStartedInboundTransaction::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    stream_->decode();
    string id;
    if (!stream_->route(id)) {
        dprintfc(D_ALWAYS, "%s: Error routing step id from starter.\n", fn);
        status_ = 0;
        return 0;
    }
    Startd *s = Startd::theStartd;
    StartdStep *step = s ? s->starterTable.getEntry(id) : nullptr;
    status_ = 1;
    if (!step) return 1;
    int pid = 0;
    if (!stream_->route(pid) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "MASTERTASKSTARTED: Cannot receive Master Task Pid from Starter. errno = %d\n",
                 errno);
        step->relRef(fn);
        status_ = 0;
        return 0;
    }
    int zero = 0;
    stream_->encode();
    // A failed reply is only logged: the notice itself has arrived, so status_ stays 1.
    if (!stream_->route(zero) || !stream_->endofrecord(true))
        dprintfc(D_ALWAYS, "%s: Error sending acknowledgement routing.\n", fn);
    if (fromStarterOf(step)) dprintfc(D_ALWAYS, "Master Task Started received from Starter\n");
    step->relRef(fn);
    return 1;
}

int UserTasksTerminatedInboundTransaction::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    stream_->decode();
    string id;
    if (!stream_->route(id) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "%s: Error routing step id from starter.\n", fn);
        status_ = 0;
        return 0;
    }
    // The reply goes out before the step is looked up, so the starter gets its 1 even when the
    // step has already left the table.
    int one = 1;
    stream_->encode();
    if (!stream_->route(one) || !stream_->endofrecord(true))
        dprintfc(D_ALWAYS, "%s: Error sending acknowledgement routing.\n", fn);
    status_ = 1;
    Startd *s = Startd::theStartd;
    StartdStep *step = s ? s->starterTable.getEntry(id) : nullptr;
    if (!step) return 1;
    // Only the step's own starter may change its state; for another sender just the reference is
    // dropped.
    if (fromStarterOf(step)) {
        dprintfc(D_ALWAYS, "Notification of user tasks termination received from Starter for job step %s\n",
                 id.c_str());
        step->writeLock(fn);
        step->change_state(StartdStep::STEP_STATE_TASKS_ENDED);
        step->unlock(fn);
    }
    step->relRef(fn);
    return 1;
}
