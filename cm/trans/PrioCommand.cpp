/*
 * Changes the user priority of the steps a request names by job or by step id. Unlike a command
 * reserved for administrators, the sender is checked against each step in check_step, so one
 * request may change some steps and be refused on others. process_step takes the step out of the
 * queues and the counts, sets the value from calc_new_prio, puts the step back and queues the
 * order to its daemon.
 */
#include "PrioCommand.h"

#include "JobPrioCommand.h"
#include "StoreWait.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/request/ZvPrioParms.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"

PrioCommand::~PrioCommand() {
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
}

int PrioCommand::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Got Prio command\n");
    ZvPrioParms *parms = read_parms<ZvPrioParms>("Error found processing Prio command\n");
    if (!parms) return status_;
    request_kind = parms->prio_type;
    // Kinds 0 and 1 pass; a negative kind turns into a large unsigned number and is rejected too.
    if (static_cast<unsigned int>(request_kind) > 1) {
        dprintfx(D_ALWAYS, 0, "Unknown priority command type\n");
        zv_release_element(parms);
        return status_ = 0;
    }
    copy(steplist, parms->steps);
    copy(joblist, parms->jobs);
    request_value = parms->prio_value;
    zv_release_element(parms);

    Selection sel;
    if (!joblist.empty()) scan_cmdjoblist(sel);
    if (!steplist.empty()) scan_cmdsteplist(sel);
    // The answer goes out once the daemons hold the new priorities.
    store_wait = std::make_shared<StoreWait>();
    process_step_list(sel);
    return answer_stored(true);
}

int PrioCommand::check_step(cmStep *s) {
    job_seen = 1;
    // Reset for each step, so the latest step checked decides the value that remains.
    permitted = 1;
    if (!check_permission(user_name, s)) {
        permitted = 0;
        refuse("User %s cannot change priority of step %s\n", user_name.c_str(), s->id().c_str());
        return 0;
    }
    switch (s->state_code) {
        case Step::STATE_COMPLETED:
        case Step::STATE_NOTRUN:
        case Step::STATE_REMOVED:
        case Step::STATE_REMOVE_PENDING:
        case Step::STATE_CANCELED:
            refuse_state("Step %s is completed or removed\n", s->id().c_str());
            return 0;
        default:
            return 1;
    }
}

int PrioCommand::calc_new_prio(int current) const {
    // Kind 0 sets the value and kind 1 adds it to the current one. With current 80, a value of 30
    // gives 30 or 110, and the latter is cut to 100; with current 20, a value of -50 gives -30 as
    // an adjustment and ends at 0. The sum is made in long long, so an extreme request_value can't
    // overflow before it is clamped.
    long long p = static_cast<long long>(request_value) + (request_kind != 0 ? current : 0);
    if (p > 100) return 100;
    if (p < 0) return 0;
    return static_cast<int>(p);
}

void PrioCommand::process_step(cmStep *s) {
    cm *c = cm::thecm;
    LockOrder::Mark order_mark(LockOrder::STEP, __func__);
    s->contextLock();
    if (dprintf_flag_is_set(D_QUEUE)) {
        dprintfx(D_QUEUE, 0, "Changing prioity of step %s\n", s->id().c_str());
        dprintfx(D_QUEUE, 0, "\n");
        dprintfx(D_QUEUE, 0, "Queues before changing priority\n");
        c->show_queues(s);
    }
    // The step is out of the queues and the user's counts while its priority changes; enqueue_step
    // and add_to_user must follow the assignment.
    c->dequeue_step(s);
    uncount(s);
    s->user_priority = calc_new_prio(s->user_priority);
    c->add_to_user(s);
    c->enqueue_step(s);
    c->requestCycle();
    if (dprintf_flag_is_set(D_QUEUE)) {
        dprintfx(D_QUEUE, 0, "\n");
        dprintfx(D_QUEUE, 0, "Queues after changing priority\n");
        c->show_queues(s);
        dprintfx(D_QUEUE, 0, "\n");
    }
    if (s->schedd_machine)
        s->schedd_machine->queueTransaction("schedd", 0, new JobPrioCommand(s), SOCKET_STREAM);
    // Copied under the lock, because the log line comes after the lock is released.
    int prio = s->user_priority;
    s->contextUnLock();
    dprintfx(D_FULLDEBUG, 0, "Changed priority of step %s to %d\n", s->id().c_str(), prio);
}
