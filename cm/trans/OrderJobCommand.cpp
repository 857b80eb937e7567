/*
 * Sets or clears the ORDERED bit on the steps an administrator names. do_command vets the sender
 * and the kind of request, copies the lists out of the parameters, gathers the steps of jobs and
 * of step ids into one selection, and passes it to process_step_list. check_step turns away steps
 * that are finished or already in the wanted state; process_step makes the change under the step's
 * lock. The answer goes through answer_stored, with store_wait set up before the steps are
 * processed.
 */
#include "OrderJobCommand.h"

#include "JobFlagsCommand.h"
#include "StoreWait.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/request/ZvFavorjobParms.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"

// The tap comes when the command object goes away, so requests that were refused early tap the
// thread too.
OrderJobCommand::~OrderJobCommand() {
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
}

int OrderJobCommand::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Got OrderJob command\n");
    ZvFavorjobParms *parms = read_parms<ZvFavorjobParms>("Error found processing OrderJob command\n");
    if (!parms) return status_;
    if (!isAdministrator(user_name)) {
        dprintfx(D_ALWAYS, 0, "Zelvane administrator must issue ORDER_JOB command\n");
        zv_release_element(parms);
        reply(-1);
        return status_;
    }
    request_kind = parms->favor_type;
    // The cast lets one comparison reject both ends: 0 and 1 pass, 2 fails, and -1 becomes
    // 4294967295 and fails as well.
    if (static_cast<unsigned int>(request_kind) > 1) {
        dprintfx(D_ALWAYS, 0, "Unknown order step command flag\n");
        zv_release_element(parms);
        return reply(0);
    }
    copy(joblist, parms->jobs);
    copy(steplist, parms->steps);
    zv_release_element(parms);

    Selection sel;
    if (!joblist.empty()) scan_cmdjoblist(sel);
    if (!steplist.empty()) scan_cmdsteplist(sel);
    // The favour is a flag the daemons store: answered once they hold it.
    store_wait = std::make_shared<StoreWait>();
    process_step_list(sel);
    return answer_stored(true);
}

int OrderJobCommand::check_step(cmStep *s) {
    // Set before the tests below, so a step that is found but refused still counts as seen.
    job_seen = 1;
    switch (s->state_code) {
        case Step::STATE_COMPLETED:
        case Step::STATE_NOTRUN:
        case Step::STATE_REMOVED:
        case Step::STATE_REMOVE_PENDING:
        case Step::STATE_CANCELED:
            refuse_state("Step %s is completed or removed\n", s->id().c_str());
            return 0;
        default:
            break;
    }
    // A step passes only when the request would flip its bit; asking for what already holds is
    // refused with a reason.
    bool ordered = (s->step_flags & Step::ORDERED) != 0;
    if (request_kind == UNFAVOR && !ordered) {
        refuse_state("Step %s not ordered\n", s->id().c_str());
        return 0;
    }
    if (request_kind == FAVOR && ordered) {
        refuse_state("Step %s already ordered\n", s->id().c_str());
        return 0;
    }
    return 1;
}

void OrderJobCommand::process_step(cmStep *s) {
    cm *c = cm::thecm;
    LockOrder::Mark order_mark(LockOrder::STEP, __func__);
    s->contextLock();
    if (dprintf_flag_is_set(D_QUEUE)) {
        dprintfx(D_QUEUE, 0, "Ordering step %s\n", s->id().c_str());
        dprintfx(D_QUEUE, 0, "\n");
        dprintfx(D_QUEUE, 0, "Queues before order step\n");
        c->show_queues(s);
    }
    // The wait tree is ordered by the bit: the step leaves it before the bit changes.
    c->dequeue_step(s);
    // uncount and add_to_user bracket the flag change just as dequeue_step and enqueue_step do;
    // keep both pairs around it.
    uncount(s);
    if (request_kind == FAVOR) {
        s->step_flags |= Step::ORDERED;
        dprintfx(D_FULLDEBUG, 0, "Ordered step %s\n", s->id().c_str());
    } else {
        s->step_flags &= ~Step::ORDERED;
        dprintfx(D_FULLDEBUG, 0, "Unordered step %s\n", s->id().c_str());
    }
    c->add_to_user(s);
    c->enqueue_step(s);
    c->requestCycle();
    if (dprintf_flag_is_set(D_QUEUE)) {
        dprintfx(D_QUEUE, 0, "\n");
        dprintfx(D_QUEUE, 0, "Queues after order step\n");
        c->show_queues(s);
        dprintfx(D_QUEUE, 0, "\n");
    }
    // Queued while the step's lock is still held and after the flags have their new value. A step
    // without a schedd_machine changes here only.
    if (s->schedd_machine)
        s->schedd_machine->queueTransaction("schedd", 0, new JobFlagsCommand(s), SOCKET_STREAM);
    s->contextUnLock();
}
