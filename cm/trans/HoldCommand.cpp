#include "HoldCommand.h"

#include "JobFlagsCommand.h"
#include "StoreWait.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/request/ZvHoldParms.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"

namespace {
constexpr unsigned int kSystemHolds = Step::SYSTEM_HOLD | Step::MOVE_JOB_HOLD;
}

HoldCommand::~HoldCommand() {
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
}

int HoldCommand::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Got Hold command\n");
    ZvHoldParms *parms = read_parms<ZvHoldParms>("Error found processing Hold command\n");
    if (!parms) return status_;
    if (static_cast<unsigned int>(parms->hold_type) >= 4) {
        dprintfx(D_ALWAYS, 0, "Unknown hold command type\n");
        zv_release_element(parms);
        return status_ = 0;
    }
    // Only a daemon (root on a configured machine) may send the daemon's own requests, which skip
    // the owner check: from anyone else the word is an ordinary request.
    request_type = parms->cmd_type;
    if (request_type == DAEMON_REQUEST && stream_->uid() != 0) request_type = 0;
    if (parms->hold_type == SYSTEM_HOLD && request_type != DAEMON_REQUEST && !isAdministrator(user_name)) {
        dprintfx(D_ALWAYS, 0, "User %s cannot place steps in system hold\n", user_name.c_str());
        zv_release_element(parms);
        reply(-1);
        return status_;
    }
    copy(userlist, parms->users);
    copy(hostlist, parms->hosts);
    copy(steplist, parms->steps);
    copy(joblist, parms->jobs);
    request_kind = parms->hold_type;
    zv_release_element(parms);

    Selection sel;
    bool named = select_by_rule(sel);
    if (!named) {
        dprintfx(D_ALWAYS, 0, "Unknown hold command type\n");
        return status_;
    }
    // A user's hold is answered once its daemon holds it; a daemon's own request is its own store.
    store_wait = std::make_shared<StoreWait>();
    process_step_list(sel);
    return answer_stored(request_type != DAEMON_REQUEST);
}

int HoldCommand::check_step(cmStep *s) {
    if (!host_passes(s)) return 0;
    job_seen = 1;
    if (request_type != DAEMON_REQUEST && !check_permission(user_name, s)) {
        refuse("User %s cannot hold or release step %s\n", user_name.c_str(), s->id().c_str());
        return 0;
    }
    LockOrder::Mark order_mark(LockOrder::STEP, __func__);
    s->contextReadLock();
    int result = 1;
    unsigned int f = s->step_flags;
    bool user_hold = (f & Step::USER_HOLD) != 0;
    bool system_hold = (f & kSystemHolds) != 0;
    switch (s->state_code) {
        case Step::STATE_REMOVE_PENDING:
        case Step::STATE_COMPLETED:
        case Step::STATE_REMOVED:
        case Step::STATE_CANCELED:
        case Step::STATE_NOTRUN:
            refuse_state("Step %s is completed or removed\n", s->id().c_str());
            s->contextUnLock();
            return 0;
        default:
            break;
    }
    if (request_kind == RELEASE || request_kind == RELEASE_MOVE_HOLD) {
        // On no hold is released already; only a system hold keeps a user's release out.
        if (!user_hold && !system_hold) {
            as_asked("Step %s not on hold\n", s->id().c_str());
            result = 0;
        } else if (!user_hold && request_type != DAEMON_REQUEST && !isAdministrator(user_name)) {
            refuse("User %s cannot release step %s from system hold\n", user_name.c_str(), s->id().c_str());
            result = 0;
        }
    } else {
        int st = s->state_code;
        if (st == Step::STATE_PENDING || st == Step::STATE_STARTING || st == Step::STATE_RUNNING ||
            st == Step::STATE_VACATE_PENDING)
            dprintfx(D_ALWAYS, 0, "Step %s will be held when next idle\n", s->id().c_str());
        if (request_kind == USER_HOLD && user_hold) {
            as_asked("Step %s already on user hold\n", s->id().c_str());
            result = 0;
        }
        if (request_kind == SYSTEM_HOLD && system_hold) {
            as_asked("Step %s already on system hold\n", s->id().c_str());
            result = 0;
        }
    }
    s->contextUnLock();
    return result;
}

void HoldCommand::process_step(cmStep *s) {
    cm *c = cm::thecm;
    cmMachine *schedd = s->schedd_machine;
    LockOrder::Mark order_mark(LockOrder::STEP, __func__);
    s->contextLock();
    if (dprintf_flag_is_set(D_QUEUE)) {
        dprintfx(D_QUEUE, 0, "Holding step %s\n", s->id().c_str());
        dprintfx(D_QUEUE, 0, "\n");
        dprintfx(D_QUEUE, 0, "Queues before hold\n");
        c->show_queues(s);
    }
    c->dequeue_step(s);
    switch (request_kind) {
        case USER_HOLD:
            s->step_flags |= Step::USER_HOLD;
            break;
        case SYSTEM_HOLD:
            s->step_flags |= Step::SYSTEM_HOLD;
            break;
        case RELEASE_MOVE_HOLD:
            if (request_type == DAEMON_REQUEST) s->step_flags &= ~Step::MOVE_JOB_HOLD;
            break;
        default:
            if (!isAdministrator(user_name)) s->step_flags &= ~Step::USER_HOLD;
            // The move hold is the daemon's alone to clear (type 3): released here, the job
            // would run at home while it runs in the other cluster too.
            else if (s->step_flags & Step::SYSTEM_HOLD)
                s->step_flags &= ~Step::SYSTEM_HOLD;
            else
                s->step_flags &= ~Step::USER_HOLD;
    }
    // A released step passes through admission: it is counted again, or set aside at a limit or
    // while its job queue daemon is down.
    if (!s->held() && s->state_code == Step::STATE_IDLE && !(s->cm_flags & cmStep::QUEUED_STEP))
        c->readmit(s);
    c->enqueue_step(s);
    c->requestCycle();
    if (dprintf_flag_is_set(D_QUEUE)) {
        dprintfx(D_QUEUE, 0, "\n");
        dprintfx(D_QUEUE, 0, "Queues after hold\n");
        c->show_queues(s);
        dprintfx(D_QUEUE, 0, "\n");
    }
    if (schedd) schedd->queueTransaction("schedd", 0, new JobFlagsCommand(s), SOCKET_STREAM);
    s->contextUnLock();
}
