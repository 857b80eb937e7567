#include "StepLimitInboundTransaction.h"

#include <cerrno>

#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "fwork/StepLimitOutboundTransaction.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"

int StepLimitInboundTransaction::do_command() {
    const char *fn = "virtual void StepLimitInboundTransaction::do_command()";
    stream_->decode();
    status_ = stream_->route(stepId_);
    if (!status_) {
        dprintfx(D_ALWAYS, 0, "StepLimit: Cannot read Step id. errno = %d\n", errno);
        return 0;
    }
    status_ = stream_->route(limitType_);
    if (!status_) {
        dprintfx(D_ALWAYS, 0, "StepLimit: Cannot read limit_type. errno = %d\n", errno);
        return 0;
    }
    stream_->skiprecord();
    bool hard = limitType_ == StepLimitOutboundTransaction::HARD_WALL_CLOCK;
    limitName_ = hard ? "Hard Wall Clock" : "Soft Wall Clock";
    dprintfx(D_FULLDEBUG, 0,
             "StepLimit: received StepLimit transaction of type \"%s\" from startd for step %s.\n",
             limitName_.c_str(), stepId_.c_str());
    const string from = machine_ ? machine_->name() : string();
    int ack = StepLimitOutboundTransaction::ACK_NOT_HELD;
    bool missing = false;
    cm *c = cm::thecm;
    if (c) {
        // The step's job, which owns it, ends only under "Update Queues": held around the look-up
        // and the order, which is queued, not written.
        c->lockQueues("StepLimit");
        dprintfx(D_LOCKING, 0, "%s: Attempting to acquire read lock for global_steppath\n", fn);
        cmStep *s = c->findStep(stepId_);
        dprintfx(D_LOCKING, 0, "%s: Acquired, and released read lock for global_steppath\n", fn);
        if (!s) {
            missing = true;
            dprintfx(D_ALWAYS, 0, "Step %s not found by StepLimit command.\n", stepId_.c_str());
        } else {
            LockOrder::Mark order_mark(LockOrder::STEP, __func__);
            s->contextLock();
            cmMachine *m = s->firstMachine();
            if (!m) {
                // Known, but never assigned a machine: no node to act.
                ack = StepLimitOutboundTransaction::ACK_TAKEN;
                dprintfx(D_ALWAYS, 0, "Step %s exceeded the %s limit\n", stepId_.c_str(), limitName_.c_str());
            } else if (m->name().compare_nocase(from.c_str()) != 0) {
                // Only the node that acts for the step may end it or mark its soft limit.
                ack = StepLimitOutboundTransaction::ACK_REFUSED;
                dprintfx(D_ALWAYS, 0,
                         "StepLimit: report for step %s from %s refused: the step's first machine is %s.\n",
                         stepId_.c_str(), from.c_str(), m->name().c_str());
            } else {
                ack = StepLimitOutboundTransaction::ACK_TAKEN;
                dprintfx(D_ALWAYS, 0, "Step %s exceeded the %s limit\n", stepId_.c_str(), limitName_.c_str());
                int kind = hard ? StepLimitOutboundTransaction::HARD_WALL_CLOCK
                                : StepLimitOutboundTransaction::SOFT_WALL_CLOCK;
                if (!hard) s->soft_limit_reached = 1;
                m->queueTransaction("startd", 0, new StepLimitOutboundTransaction(kind, stepId_),
                                    SOCKET_STREAM);
                dprintfx(
                    D_FULLDEBUG, 0,
                    "WallClockHardQueue::process: Sent StepLimitOutboundTransaction for step %s to Startd on "
                    "machine %s\n",
                    stepId_.c_str(), m->name().c_str());
            }
            s->contextUnLock();
        }
        c->unlockQueues("StepLimit");
        // Just started: the step may still come with its job queue daemon's jobs, and the node
        // keeps its report for then.
        std::vector<std::string> waiting;
        if (missing && c->jobsMissing(waiting) == cm::JOBS_STARTING) {
            std::string pending;
            for (const std::string &w : waiting) pending += (pending.empty() ? "" : ", ") + w;
            ack = StepLimitOutboundTransaction::ACK_NOT_READY;
            dprintfx(D_ALWAYS, 0,
                     "StepLimit: answered not ready for step %s: the job queue daemon on %s has not sent its "
                     "jobs yet.\n",
                     stepId_.c_str(), pending.c_str());
        }
    }
    stream_->encode();
    status_ = stream_->route(ack) && stream_->endofrecord(true) ? 1 : 0;
    if (status_ <= 0) dprintfx(D_ALWAYS, 0, "StepLimit: Can't send ack. errno = %d\n", errno);
    return status_;
}
