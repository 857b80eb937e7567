/*
 * Delivers a move order to the job's daemon and takes the move hold off the steps again when
 * delivery is given up. do_command makes one attempt and leaves the outcome in status_. reInit
 * then decides on another: it returns 1 to go on, or 0 once it has reported the failure and called
 * releaseMoveHold.
 */
#include "MoveJobOutboundTransaction.h"

#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "fwork/CmdReturnData.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/request/ZvMoveJobParms.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"

namespace {
const char *kSend = "virtual void MoveJobOutboundTransaction::do_command()";
const char *kReInit = "virtual OutboundTransAction::_reinit_rc MoveJobOutboundTransaction::reInit(int)";
}  // namespace

MoveJobOutboundTransaction::MoveJobOutboundTransaction(ZvMoveJobParms *request, cmMachine *machine,
                                                       const std::vector<cmStep *> &steps)
    : OutboundTransAction(143, SOCKET_STREAM), request_(request), machine_(machine), steps_(steps) {
    routeCodes(3, 2);
    // These references keep the steps valid after the inbound transaction has dropped its own; the
    // destructor gives them back.
    for (cmStep *s : steps_) s->get_ref(nullptr);
}

MoveJobOutboundTransaction::~MoveJobOutboundTransaction() {
    if (request_) zv_release_element(request_);
    for (cmStep *s : steps_) s->rel_ref(nullptr);
}

int MoveJobOutboundTransaction::do_command() {
    string machine = getQueueMachineName();
    dprintfx(D_MUSTER, 0, "%s: Sending MoveJob data to Schedd on %s.\n", kSend, machine.c_str());
    stream_->encode();
    Element *e = request_;
    if (!(status_ = stream_->route(e) ? 1 : 0)) {
        dprintfx(D_FULLDEBUG, 0, "%s: Error routing move job data to %s.\n", kSend, machine.c_str());
        return status_;
    }
    status_ = stream_->endofrecord(true) ? 1 : 0;
    dprintfx(D_STREAM, 0, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", stream_->get_fd());
    if (!status_) dprintfx(D_FULLDEBUG, 0, "%s: Failed to send endofrecord to %s.\n", kSend, machine.c_str());
    stream_->decode();
    int ack = 0;
    status_ = stream_->route(ack) ? 1 : 0;
    if (status_) {
        // An acknowledgement counts only if its record can also be skipped to the end.
        status_ = stream_->skiprecord() ? 1 : 0;
        dprintfx(D_STREAM, 0, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", stream_->get_fd());
    }
    if (!status_)
        dprintfx(D_FULLDEBUG, 0, "%s: Failed to receive acknowledgement from %s.\n", kSend, machine.c_str());
    return status_;
}

// Its own counter decides, not the argument. The count is raised before the test against 3, so
// failures one to three lead to a retry and the fourth gives up. With the daemon down, or no
// machine_, the first failure already ends it.
int MoveJobOutboundTransaction::reInit(int) {
    retry_count_++;
    string machine = machine_ ? machine_->name() : getQueueMachineName();
    if (retry_count_ <= retry_limit_ && machine_ && machine_->scheddUp()) {
        dprintfx(D_MUSTER, 0,
                 "%s: Failed to send MoveJobCmd to Schedd on %s, will retry. Retry count = %d.\n", kReInit,
                 machine.c_str(), retry_count_);
        return 1;
    }
    string text;
    dprintfToBuf(text, D_NLS | 0x82, 1, 15, "%1$s: 2512-021 Cannot connect to Zelva_schedd on host %2$s.\n",
                 dprintf_command(), machine.c_str());
    dprintfx(D_FULLDEBUG, 0, "%s: Job %s cannot be moved, cannot connect to the schedd on %s.\n", kReInit,
             request_->job_id.c_str(), machine.c_str());
    // Uses the record while the order still owns it; the destructor releases it later.
    CmdReturnDataOutboundTransaction::send(request_->remote_parms, 2, 1, 143, -2, request_->job_id, text);
    releaseMoveHold(steps_);
    return 0;
}

// Static, so that the inbound transaction can also undo the hold when no order was ever built.
void MoveJobOutboundTransaction::releaseMoveHold(const std::vector<cmStep *> &steps) {
    cm *c = cm::thecm;
    if (!c) return;
    // The steps' queues are the negotiator's: they change under "Update Queues" alone.
    c->lockQueues("MoveJobOutboundTransaction::reInit");
    for (cmStep *s : steps) {
        // A step may have ended while the order was waiting; it is not put back into the queues.
        if (s->state_code == Step::STATE_TERMINATED) continue;
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        c->dequeue_step(s);
        s->step_flags &= ~Step::MOVE_JOB_HOLD;
        // held() is asked after the move flag is cleared, so that flag cannot influence the
        // answer. An idle step without QUEUED_STEP goes through readmit first, while one in
        // STATE_HOLD is just enqueued again.
        if (!s->held() && s->state_code == Step::STATE_IDLE && !(s->cm_flags & cmStep::QUEUED_STEP))
            c->readmit(s);
        c->enqueue_step(s);
        s->contextUnLock();
    }
    c->requestCycle();
    c->unlockQueues("MoveJobOutboundTransaction::reInit");
    // Tapped after the unlock, so the negotiator thread does not wake to find the queues still
    // locked here.
    c->tapNegotiatorThread();
}
