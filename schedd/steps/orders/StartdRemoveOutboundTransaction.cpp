/*
 * Asks a node to kill the step and waits for its answer. Each way the order can end has its own
 * path into the daemon: an answer of 0 or too many failed tries leads to forceRemove, and a
 * cancelled order leads to purgeRemove. Each of these passes the step with the machine index kept
 * by aimAt, so only that machine's part is named.
 */
#include "StartdRemoveOutboundTransaction.h"

#include <cerrno>

#include "JmDaemon.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

// The step must not be null: its job record is fetched in the initializer list, and the reference
// taken on that record is given back in the destructor.
StartdRemoveOutboundTransaction::StartdRemoveOutboundTransaction(ScheddStep *step, int index)
    : OutboundStepTransAction(53, SOCKET_STREAM, step, REQUEUE_NONE), job_(step->jobRecord()) {
    retry_limit_ = 1;
    aimAt(index);
    job_->get_ref(
        "StartdRemoveOutboundTransaction::StartdRemoveOutboundTransaction(ScheddStep*, JmDaemon&, int)");
}

StartdRemoveOutboundTransaction::~StartdRemoveOutboundTransaction() {
    job_->rel_ref("virtual StartdRemoveOutboundTransaction::~StartdRemoveOutboundTransaction()");
}

int StartdRemoveOutboundTransaction::do_command() {
    const string &id = step_->id();
    dprintfx(D_SCHEDD, 0, "REMOVE_FRGN_JOB: Step %s enqueued to Startd on machine %s.\n", id.c_str(),
             targetName().c_str());
    stream_->encode();
    string sid = id;
    if (!stream_->route(sid)) {
        dprintfx(D_ALWAYS, 0, "REMOVE_FRGN_JOB: Step %s cannot send id. errno=%d.\n", id.c_str(), errno);
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "REMOVE_FRGN_JOB: Step %s cannot send endofrecord.\n", id.c_str());
        return status_ = 0;
    }
    int answer = -1;
    if (!readAnswer(answer)) {
        dprintfx(D_ALWAYS, 0, "REMOVE_FRGN_JOB: Step %s cannot receive ack. Will requeue.\n", id.c_str());
        return status_ = 0;
    }
    // An answer of 0 still counts as delivered. The node has replied, so sending the order again
    // would gain nothing, and forceRemove settles the step instead.
    status_ = 1;
    if (answer == 0) {
        dprintfx(D_ALWAYS, 0,
                 "REMOVE_FRGN_JOB: Startd on machine %s doesn't recognize step %s. Calling forceRemove.\n",
                 targetName().c_str(), id.c_str());
        JmDaemon::theJmDaemon->forceRemove(step_, index_);
    }
    return status_;
}

int StartdRemoveOutboundTransaction::reInit(int) {
    // Nothing is left to kill once the node's status is one the daemon no longer waits on.
    int code;
    {
        // The lock covers just the reading of the status and is released before the log call and
        // forceRemove below.
        std::lock_guard<StepLock> g(step_->stepLock());
        code = step_->statusCode(index_);
    }
    if (!JmDaemon::waitsOn(code)) return 0;
    // With a limit of 1, the first failure makes the count 1 and allows a second try; the next
    // makes it 2 and ends in forceRemove.
    if (++retry_count_ <= retry_limit_) return 1;
    dprintfx(D_ALWAYS, 0, "REMOVE_FRGN_JOB: Step %s tried to send to Startd on %s %d times. Giving up.\n",
             step_->id().c_str(), targetName().c_str(), retry_count_);
    JmDaemon::theJmDaemon->forceRemove(step_, index_);
    return 0;
}

// When reached through cancel, this runs with the step's lock already held, so it takes none
// itself.
void StartdRemoveOutboundTransaction::cancel_requeue() {
    dprintfx(D_SCHEDD, 0, "REMOVE_FRGN_JOB: Calling purgeRemove for step %s.\n", step_->id().c_str());
    JmDaemon::theJmDaemon->purgeRemove(step_, index_);
}
