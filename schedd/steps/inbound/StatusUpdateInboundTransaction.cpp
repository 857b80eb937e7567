#include "StatusUpdateInboundTransaction.h"

#include "JmDaemon.h"
#include "OutboundStepTransAction.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

void StatusUpdateInboundTransaction::set_thread_control() { Thread::loseControl(); }

int StatusUpdateInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    string from = machine_ ? machine_->name() : string("(unknown)");
    stream_->decode();
    string id;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "STATUS_UPDATE: Error receiving step id from Startd on %s.\n", from.c_str());
        return status_ = 0;
    }
    int dispatch = 0;
    if (!stream_->route(dispatch)) {
        dprintfx(D_ALWAYS, 0,
                 "STATUS_UPDATE: Error receiving dispatch_time from Startd on %s, for step %s.\n",
                 from.c_str(), id.c_str());
        return status_ = 0;
    }
    string when = OutboundStepTransAction::timeText(dispatch);
    dprintfx(D_SCHEDD, 0, "STATUS_UPDATE: Received step id %s (dispatched at %s) from Startd on %s.\n",
             id.c_str(), when.c_str(), from.c_str());
    Element *e = nullptr;
    bool read = Element::route_decode(*stream_, e) && e;
    Status *report = read ? dynamic_cast<Status *>(e) : nullptr;
    if (!report) {
        if (e) zv_release_element(e);
        dprintfx(D_ALWAYS, 0,
                 "STATUS_UPDATE: Error receiving step %s (dispatched at %s) status from Startd on %s.\n",
                 id.c_str(), when.c_str(), from.c_str());
        return status_ = 0;
    }
    // The node ends its report with an empty record of its own.
    if (!stream_->skiprecord() || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0,
                 "STATUS_UPDATE: Error receiving endofrecord for step %s (dispatched at %s) status from "
                 "Startd on %s.\n",
                 id.c_str(), when.c_str(), from.c_str());
        zv_release_element(e);
        return status_ = 0;
    }
    int answer = -1;
    bool locked = false;
    ScheddStep *ss = d->findScheddStep(id, "StatusUpdateInboundTx");
    Step *step = ss ? ss->step() : nullptr;
    if (!ss) {
        dprintfx(D_ALWAYS, 0,
                 "STATUS_UPDATE: Could not find corresponding ScheddStep for %s (dispatched at %s).\n",
                 id.c_str(), when.c_str());
    } else if (!step) {
        dprintfx(D_ALWAYS, 0, "STATUS_UPDATE: Could not find corresponding Step for %s (dispatched at %s).\n",
                 id.c_str(), when.c_str());
    } else {
        // The lock is held from the check through the filing: the node sends its next report only
        // once it has this answer, which follows the filing, so the reports of one node are filed
        // in order.
        ss->stepLock().lock();
        locked = true;
        Status *st = machine_ ? step->getStatus(machine_) : nullptr;
        int step_dispatch = step->dispatch_time;
        if (!st) {
            dprintfx(D_ALWAYS, 0, "STATUS_UPDATE: %s Cannot find status object for machine %s.\n", id.c_str(),
                     from.c_str());
        } else if (!JmDaemon::waitsOn(st->state_code)) {
            dprintfx(D_ALWAYS, 0, "STATUS_UPDATE: %s Status for machine %s is already terminated.\n",
                     id.c_str(), from.c_str());
        } else if (dispatch != 0 && dispatch != step_dispatch) {
            dprintfx(D_ALWAYS, 0,
                     "STATUS_UPDATE: The transaction dispatch time (%s) does not match the step dispatch "
                     "time (%s), for step %s.\n",
                     when.c_str(), OutboundStepTransAction::timeText(step_dispatch).c_str(), id.c_str());
        } else {
            dprintfx(D_FULLDEBUG, 0,
                     "STATUS_UPDATE: Found corresponding ScheddStep for %s (dispatched at %s).\n", id.c_str(),
                     when.c_str());
            answer = 1;
        }
        if (answer != 1) {
            ss->stepLock().unlock();
            locked = false;
        }
    }
    dprintfx(D_SCHEDD, 0, "STATUS_UPDATE: Step %s receiving status %s from Startd on machine %s.\n",
             id.c_str(), Status::stateName(report->state_code), from.c_str());
    // Filed (and the step stored) before the node hears that it was taken: a node that has its
    // answer forgets a final status, so a daemon that died between the answer and the filing
    // found the step still running after its restart, and ran it again.
    bool filed = true;
    if (answer == 1) {
        Status *st = step->getStatus(machine_);
        if (!st) {
            dprintfx(D_ALWAYS, 0, "STATUS_UPDATE: %s Cannot find status object for machine %s.\n", id.c_str(),
                     from.c_str());
        } else if (!JmDaemon::waitsOn(st->state_code)) {
            dprintfx(D_ALWAYS, 0, "STATUS_UPDATE: %s Status for machine %s is already terminated.\n",
                     id.c_str(), from.c_str());
        } else if (!d->shuttingDown()) {
            st->update(*report);
            d->jobStatusCommand(machine_, ss);
        } else {
            filed = false;
        }
    }
    if (locked) ss->stepLock().unlock();
    if (!filed) {
        // Not filed: no answer, so that the node keeps the report and sends it to the next daemon.
        dprintfx(D_ALWAYS, 0, "STATUS_UPDATE: Step %s status from %s not filed: the daemon is stopping.\n",
                 id.c_str(), from.c_str());
        if (ss) ss->rel_stepRef("StatusUpdateInboundTx");
        zv_release_element(e);
        return status_ = 0;
    }
    stream_->encode();
    if (!stream_->route(answer) || !stream_->endofrecord(true))
        dprintfx(D_ALWAYS, 0, "STATUS_UPDATE: Error sending acknowledgement for step %s.\n", id.c_str());
    if (ss) ss->rel_stepRef("StatusUpdateInboundTx");
    zv_release_element(e);
    // The report that leaves a draining daemon idle makes it drained, told at once.
    if (d && !d->shuttingDown()) d->reportState();
    return status_ = 1;
}
