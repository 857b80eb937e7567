#include "JobStartOutboundTransaction.h"

#include "JmDaemon.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "model/core/Context.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "stream/MemoryEncoder.h"
#include "stream/ZvStream.h"

JobStartOutboundTransaction::JobStartOutboundTransaction(ScheddStep *step, int index)
    : OutboundStepTransAction(3, SOCKET_STREAM, step, REQUEUE_NONE) {
    retry_limit_ = 3;
    dispatch_ = step->step() ? step->step()->dispatch_time : 0;
    aimAt(index);
    step_->setOrderBit(index, ScheddStep::START_QUEUED);
}

JobStartOutboundTransaction::~JobStartOutboundTransaction() {
    if (stale()) tellNotSentAgain();
    step_->clearOrderBit(index_, ScheddStep::START_QUEUED);
}

void JobStartOutboundTransaction::tellNotSentAgain() const {
    if (told_) return;
    told_ = true;
    dprintfx(D_ALWAYS, 0,
             "JOB_START: Step %s no longer waits to start; its start order to %s is not sent again.\n",
             step_->id().c_str(), targetName().c_str());
}

int JobStartOutboundTransaction::enableRoute(Element *e) {
    if (!e) return 1;
    string dest = targetName();
    switch (e->sub_type()) {
        case ZV_MACHINE_TYPE:
            return static_cast<ZvMachine *>(e)->name() == dest ? 1 : 0;
        case ZV_NODE_TYPE: {
            Node *n = static_cast<Node *>(e);
            UiLink<NodeMachineUsage> *cur = nullptr;
            for (NodeMachineUsage *u = n->machine_usages->first(cur); u; u = n->machine_usages->next(cur)) {
                if (u->machine_name == dest || (u->machine() && u->machine()->name() == dest)) {
                    dprintfx(D_SCHEDD, 0, "JOB_START: Step %s sending node %s to Startd on %s.\n",
                             step_->id().c_str(), n->name.c_str(), dest.c_str());
                    return 1;
                }
            }
            return 0;
        }
        case ZV_STEP_TYPE: {
            Step *s = static_cast<Step *>(e);
            if (s->id() != step_->id()) return 0;
            dprintfx(D_SCHEDD, 0, "JOB_START: Sending step %s to Startd %s.\n", step_->id().c_str(),
                     dest.c_str());
            return 1;
        }
        case ZV_STEP_KIND52:
            return index_ == 0 ? 1 : 0;
        case ZV_TASK_TYPE: {
            Task *t = static_cast<Task *>(e);
            if (t->isMaster() && index_ != 0) return 0;
            dprintfx(D_SCHEDD, 0,
                     t->isMaster() ? "JOB_START: Step %s sending the Master task to Startd on %s.\n"
                                   : "JOB_START: Step %s sending the slave task to Startd on %s.\n",
                     step_->id().c_str(), dest.c_str());
            return 1;
        }
        case ZV_TASKINSTANCE_TYPE: {
            // Each node gets the instances it runs; the master task's node asks for the rest.
            TaskInstance *ti = static_cast<TaskInstance *>(e);
            return Machine::nameCompare(ti->machine_name.c_str(), dest.c_str()) == 0 ? 1 : 0;
        }
        default:
            return 1;
    }
}

bool JobStartOutboundTransaction::stale() const {
    // Its step ended or went back while a try waited: the node must never get the order again.
    return retry_count_ > 0 && !stillWaiting();
}

bool JobStartOutboundTransaction::stillWaiting() const {
    // Asked on the queue's thread; the step's state and dispatch time change under its lock.
    std::lock_guard<StepLock> g(step_->stepLock());
    Step *s = step_->step();
    if (!s || s->dispatch_time != dispatch_) return false;
    return s->state_code == Step::STATE_PENDING || s->state_code == Step::STATE_STARTING;
}

int JobStartOutboundTransaction::do_command() {
    const string &id = step_->id();
    string dest = targetName();
    dprintfx(D_SCHEDD, 0, "JOB_START: Sending step %s (dispatched at %s) to Startd on %s.\n", id.c_str(),
             timeText(step_->step()->dispatch_time).c_str(), dest.c_str());
    stream_->encode();
    unsigned int saved = stream_->routeFlag();
    stream_->setRouteFlag(routeFlag());
    // The job is encoded under the step's lock, as the reports change its statuses, and the copy
    // goes to the node once the lock is let go.
    MemoryEncoder copy(*stream_);
    bool ok;
    {
        std::lock_guard<StepLock> g(step_->stepLock());
        RouteFilterScope scope(copy, this);
        Element *job = step_->job();
        ok = job && copy.route(job);
    }
    ok = copy.writeTo(*stream_) && ok;
    stream_->setRouteFlag(saved);
    if (!ok) {
        dprintfx(D_SCHEDD, 0, "JOB_START: Step %s cannot send job to Startd on %s.\n", id.c_str(),
                 dest.c_str());
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_SCHEDD, 0, "JOB_START: Step %s unable to send data to Startd.\n", id.c_str());
        return status_ = 0;
    }
    stream_->decode();
    int answer = 0;
    if (!stream_->route(answer) || !stream_->skiprecord()) {
        dprintfx(D_SCHEDD, 0, "JOB_START: Step %s cannot receive ack from Startd on %s.\n", id.c_str(),
                 dest.c_str());
        return status_ = 0;
    }
    status_ = 1;
    if (answer == -1 || answer == 0) {
        string text =
            answer == -1
                ? string::format("Step %s was already dispatched on %s.", id.c_str(), dest.c_str())
                : string::format("Startd on %s is unable to start job step %s.", dest.c_str(), id.c_str());
        dprintfx(answer == -1 ? D_ALWAYS : D_SCHEDD, 0, "JOB_START: %s.\n", text.c_str());
        dprintfx(D_ALWAYS, 0, "JOB_START: Rejecting step %s.\n", id.c_str());
        JmDaemon::theJmDaemon->forceReject(step_, target_, text);
    }
    return status_;
}

int JobStartOutboundTransaction::reInit(int) {
    if (!stillWaiting()) {
        tellNotSentAgain();
        return 0;
    }
    if (++retry_count_ <= retry_limit_) return 1;
    string text = string::format("Step %s failed to send job to Startd on %s %d times.", step_->id().c_str(),
                                 targetName().c_str(), retry_count_);
    dprintfx(D_ALWAYS, 0, "JOB_START: %s\n", text.c_str());
    dprintfx(D_ALWAYS, 0, "JOB_START: Rejecting step %s.\n", step_->id().c_str());
    JmDaemon::theJmDaemon->forceReject(step_, target_, text);
    return 0;
}

void JobStartOutboundTransaction::cancel_requeue() {
    dprintfx(D_ALWAYS, 0, "JOB_START: Rejecting step %s.\n", step_->id().c_str());
    JmDaemon::theJmDaemon->purgeReject(step_, index_);
}
