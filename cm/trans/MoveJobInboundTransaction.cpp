/*
 * Answers a request to move a job, marks the job's steps as held for the move and queues the order
 * to the job's daemon. do_command gathers the steps through scan_steps, replies, then runs
 * process_step_list under the queue lock. The request record belongs to do_command until the order
 * is built, so each earlier exit has to release it. The references in move_steps last until the
 * destructor.
 */
#include "MoveJobInboundTransaction.h"

#include "MoveJobOutboundTransaction.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "fwork/CmdReturnData.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/request/ZvMoveJobParms.h"
#include "thread/LockOrder.h"

namespace {
const char *kWho = "MoveCommand::do_command";
const char *kProgram = "zvmovejob";
}  // namespace

MoveJobInboundTransaction::~MoveJobInboundTransaction() {
    release_refs(move_steps);
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
}

// Takes a step whatever its state, so that a job that cannot be moved gets a reasoned refusal from
// process_step_list and not the -2 of an unknown job.
int MoveJobInboundTransaction::check_step(cmStep *) {
    job_seen = 1;
    return 1;
}

int MoveJobInboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Got MoveJob command\n");
    ZvMoveJobParms *request = read_parms<ZvMoveJobParms>("Error found processing MoveJob command\n");
    if (!request) return status_;
    joblist.assign(1, request->job_id);
    int answer = 0;
    if (!isAdministrator(user_name)) {
        dprintfx(D_FULLDEBUG, 0, "Zelvane administrator must issue MoveJob command\n");
        answer = -1;
    } else {
        job_seen = 0;
        cm::thecm->settleArrivals(kWho);
        cm::thecm->scan_steps(&move_steps, request->job_id, this);
        if (move_steps.empty()) {
            dprintfx(D_FULLDEBUG, 0, "Job %s does not exist.\n", request->job_id.c_str());
            answer = -2;
        }
    }
    reply(answer);
    if (answer != 0) {
        zv_release_element(request);
        return status_;
    }
    dprintfx(D_FULLDEBUG, 0, "User %s requested to move job %s to cluster %s\n", user_name.c_str(),
             request->job_id.c_str(), request->target_cluster.c_str());
    cm *c = cm::thecm;
    // One hold of the queue lock spans both the checks and the marking.
    c->lockQueues(kWho);
    int rc = process_step_list(&move_steps, request);
    c->unlockQueues(kWho);
    if (rc != 0) {
        zv_release_element(request);
        return status_;
    }
    // The list cannot be empty here, as that case was answered with -2 above. The first step's
    // daemon stands for the whole job.
    cmMachine *schedd = move_steps.front()->schedd_machine;
    if (!schedd) {
        // A step whose daemon is unknown cannot be moved: give the hold straight back.
        dprintfx(D_ALWAYS, 0, "MoveJob: job %s has no job queue daemon.\n", request->job_id.c_str());
        // releaseMoveHold locks the queues itself, so it may run only after unlockQueues.
        MoveJobOutboundTransaction::releaseMoveHold(move_steps);
        zv_release_element(request);
        return status_;
    }
    // From here the order owns the request and releases it in its own destructor; this method must
    // not release it again.
    MoveJobOutboundTransaction *order = new MoveJobOutboundTransaction(request, schedd, move_steps);
    schedd->queueTransaction("schedd", 0, order, SOCKET_STREAM);
    if (c->cycle_requested) {
        dprintfx(D_FULLDEBUG, 0, "Tapping the negotiator thread.\n");
        c->tapNegotiatorThread();
    }
    return status_;
}

// Works in two passes: the first only reads, the second marks. If the first step is idle and the
// second is in a state outside the three allowed, the result is -32 and neither step gets the
// hold.
int MoveJobInboundTransaction::process_step_list(std::vector<cmStep *> *steps, ZvMoveJobParms *request) {
    cm *c = cm::thecm;
    int code = 0;
    string text;
    for (cmStep *s : *steps) {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextReadLock();
        int st = s->state_code;
        // A step without a cm_job counts as not interactive.
        bool interactive = s->cm_job && s->cm_job->isInteractive();
        bool moving = (s->step_flags & Step::MOVE_JOB_HOLD) != 0;
        string id = s->id();
        s->contextUnLock();
        // The order of the tests picks the code: an interactive step gets -1 even if its state
        // would give -32. A second request for a job already held passes the first two tests and
        // is refused by the third.
        if (interactive) {
            dprintfToBuf(text, D_NLS | 0x82, 55, 4,
                         "%s: 2512-385 Cannot move job %s because interactive jobs cannot be moved.\n",
                         kProgram, request->job_id.c_str());
            code = -1;
        } else if (st != Step::STATE_IDLE && st != Step::STATE_HOLD && st != Step::STATE_NOTQUEUED) {
            dprintfToBuf(text, D_NLS | 0x82, 55, 2,
                         "%s: 2512-383 Cannot move job %s because step %s is not in an idle state, current "
                         "state is %s.\n",
                         kProgram, request->job_id.c_str(), id.c_str(), Step::stateName(st));
            code = -32;
        } else if (moving) {
            dprintfToBuf(text, D_NLS | 0x82, 55, 7,
                         "%s: 2512-388 Cannot move job %s because the job is already in the process of being "
                         "moved.\n",
                         kProgram, request->job_id.c_str());
            code = -32;
        }
        if (code != 0) break;
    }
    if (code != 0) {
        dprintfx(D_ALWAYS, 0, "%s", text.c_str());
        // The caller releases the request after this returns, so its relay parameters and job id
        // are still valid here.
        CmdReturnDataOutboundTransaction::send(request->remote_parms, 2, 1, 143, code, request->job_id, text);
        return code;
    }
    for (cmStep *s : *steps) {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        // The flag changes while the step is out of the queues, so enqueue_step already sees the
        // hold.
        c->dequeue_step(s);
        s->step_flags |= Step::MOVE_JOB_HOLD;
        c->enqueue_step(s);
        s->contextUnLock();
    }
    c->requestCycle();
    return 0;
}
