/*
 * Delivers one step's status to its job queue daemon, reads the reply and acts on it. do_command
 * writes step id, dispatch time and status in that order, then reads answer_: zero or more ends
 * the matter, while a negative value means the receiver does not know the step, whose files or job
 * are then removed here. After a failed delivery reInit weighs the step table, the record on disk
 * and purgePort_ to decide on another attempt. The status reference taken in the constructor is
 * held across retries until the destructor.
 */
#include "startd/trans/SendStatusOutboundTransaction.h"

#include <sys/stat.h>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Status.h"
#include "startd/Startd.h"
#include "startd/step/ExecuteDirectory.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"
#include "util/zvtime.h"

namespace {
// Zero stands for no known time and gives UNKNOWN rather than a formatted date.
string timeText(int t) {
    if (t == 0) return string("UNKNOWN");
    char buf[NLS_TIME_BUFSIZE];
    return string(NLS_Time_r(buf, t));
}
}  // namespace

SendStatusOutboundTransaction::SendStatusOutboundTransaction(const string &stepId, int dispatchTime,
                                                             Status *status, int purgePort)
    : OutboundTransAction(63, SOCKET_STREAM),
      stepId_(stepId),
      dispatchTime_(dispatchTime),
      status_record_(status),
      purgePort_(purgePort) {
    routeCodes(4, 2);
    if (status_record_) status_record_->get_ref(nullptr);
}

SendStatusOutboundTransaction::~SendStatusOutboundTransaction() {
    if (status_record_) status_record_->rel_ref(nullptr);
}

int SendStatusOutboundTransaction::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    // With no status there is nothing to deliver, so status_ 1 reports success and the stream
    // stays untouched.
    if (!status_record_) {
        status_ = 1;
        return 1;
    }
    status_ = 0;
    string dest = getQueueMachineName();
    stream_->setRouteFlag(routeFlag());
    stream_->encode();
    dprintfc(D_FULLDEBUG,
             "JOB_STATUS: Routing status %s, to schedd at %s for job step %s, dispatched at (%s).\n",
             status_record_->stateName(), dest.c_str(), stepId_.c_str(), timeText(dispatchTime_).c_str());
    string id = stepId_;
    int dispatch = dispatchTime_;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS | D_NLS, 0, 28, 52, "%1$s: 2539-426 Cannot send step id %2$s.\n", fn,
                 stepId_.c_str());
        return 0;
    }
    if (!stream_->route(dispatch)) {
        dprintfc(D_ALWAYS, "%s: Cannot send step %s dispatch time.\n", fn, stepId_.c_str());
        return 0;
    }
    if (!Element::route_encode(*stream_, status_record_)) {
        dprintfc(D_ALWAYS, "%s: Cannot send step %s status.\n", fn, stepId_.c_str());
        return 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s: Cannot send end of record for step %s status.\n", fn, stepId_.c_str());
        return 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s: Cannot send second end of record for step %s status.\n", fn, stepId_.c_str());
        return 0;
    }
    // The reply comes on the same stream, so the direction changes only after both record ends are
    // out. A lost reply counts as a failed delivery: status_ is still 0, and a retry sends the
    // whole report again.
    stream_->decode();
    if (!stream_->route(answer_) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS | D_NLS, 0, 28, 53,
                 "%1$s: 2539-427 Error receiving acknowledgement for step %2$s.\n", fn, stepId_.c_str());
        return 0;
    }
    status_ = 1;
    Startd *s = Startd::theStartd;
    dprintfc(D_FULLDEBUG,
             "JOB_STATUS: Status %s routed successfully to schedd at %s for step %s, dispatched at (%s).\n",
             status_record_->stateName(), dest.c_str(), stepId_.c_str(), timeText(dispatchTime_).c_str());
    bool terminal = status_record_->isTerminated();
    // Counted only once the reply is in, so a final status that needs several attempts raises the
    // count once. This comes before the test of answer_, so a step the receiver does not know
    // counts as well.
    if (terminal && s) s->incrJobCount(status_record_->state_code);
    dprintfc(D_FULLDEBUG, "JOB_STATUS: Acknowledgement, %d, received from Schedd on %s for job step %s.\n",
             answer_, dest.c_str(), stepId_.c_str());
    if (answer_ >= 0 || !s) return 1;
    if (terminal) {
        dprintfc(D_ALWAYS,
                 "JOB_STATUS: The Schedd on %s, does not recognize terminated job step %s.  Files for this "
                 "job step "
                 "will be removed from the Zelvane execute directory.\n",
                 dest.c_str(), stepId_.c_str());
        s->delete_status_files(stepId_);
        return 1;
    }
    dprintfc(D_ALWAYS,
             "JOB_STATUS: The Schedd on %s, does not recognize job step %s. The job step will be removed "
             "from this "
             "node.\n",
             dest.c_str(), stepId_.c_str());
    // The thread can outlive this transaction and its stepId_, so it gets a heap copy of the id.
    string *copy = new string(stepId_);
    int rc = Thread::start(Thread::default_attrs, &Startd::removeJob, copy, 0, "Startd::removeJob");
    if (rc < 0) {
        dprintfc(D_ALWAYS, "Cannot start new removeJob thread. rc = %d\n", rc);
        Startd::quickExit(1);
    }
    return 1;
}

int SendStatusOutboundTransaction::reInit(int) {
    dprintfc(D_ALWAYS, "JOB_STATUS: SendStatusOutboundTransaction failed.\n");
    Startd *s = Startd::theStartd;
    if (!s || s->shuttingDown) return 0;
    StartdStep *step = s->starterTable.getEntry(stepId_);
    // The reference from getEntry is given back at once; from here on step is only a found or not
    // found flag and must not be dereferenced.
    if (step) step->relRef(__PRETTY_FUNCTION__);
    if (!step) {
        string record = s->terminatedDir + "/" + ExecuteDirectory::STATUS_PREFIX + "." + stepId_;
        struct stat st;
        if (stat(record.c_str(), &st) != 0) {
            dprintfc(D_ALWAYS, "JOB_STATUS: Unable to locate job data for step %s. Will not retry.\n",
                     stepId_.c_str());
            return 0;
        }
        // The step has left the table but its record remains: only a final status is still worth
        // sending, since any other would be out of date.
        if (!status_record_ || !status_record_->isTerminated()) {
            dprintfc(D_ALWAYS,
                     "JOB_STATUS: Step %s has already terminated. Will not retry sending of non-terminating "
                     "status "
                     "%s.\n",
                     stepId_.c_str(), status_record_ ? status_record_->stateName() : "NONE");
            return 0;
        }
    }
    if (purgePort_ < 0) return 1;
    // Only sends with a purgePort_ of zero or more are counted. With limit_ 3 the first three
    // failures return 1; the fourth raises tries_ to 4 and returns 0.
    if (++tries_ > limit_) {
        dprintfc(D_ALWAYS, "JOB_STATUS: Step %s tried to send to purge command on %s %d times. Giving up.\n",
                 stepId_.c_str(), getQueueMachineName().c_str(), limit_);
        return 0;
    }
    return 1;
}
