/*
 * Carries out an administrator's request to preempt or resume steps. do_command copies the
 * request, picks one way of selecting steps and runs the selection through process_step_list.
 * check_step filters by host, state and, depending on the scheduler type, by what the step allows.
 * process_step then resumes the step, turns a system preemption into an administrator's, or
 * suspends or terminates the step according to the method. Refused steps are only logged, and the
 * final answer waits on store_wait.
 */
#include "PreemptJobInboundTransaction.h"

#include <memory>

#include "JobFlagsCommand.h"
#include "PreemptMethod.h"
#include "Scheduler.h"
#include "StoreWait.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/request/ZvPreemptParms.h"
#include "thread/LockOrder.h"

namespace {
// False also when there is no central manager or no scheduler yet, in which case check_step lets a
// pending step through.
bool schedulerIs(int kind) {
    cm *c = cm::thecm;
    return c && c->getScheduler() && c->getScheduler()->kind() == kind;
}
}  // namespace

PreemptJobInboundTransaction::~PreemptJobInboundTransaction() {
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
}

int PreemptJobInboundTransaction::do_command() {
    dprintfx(D_ALWAYS, 0, "Got Preempt command\n");
    ZvPreemptParms *parms = read_parms<ZvPreemptParms>("Error found processing Preempt command\n");
    if (!parms) return status_;
    copy(userlist, parms->users);
    copy(hostlist, parms->hosts);
    copy(steplist, parms->steps);
    copy(joblist, parms->jobs);
    preempt_type = parms->preempt_type;
    preempt_method = parms->preempt_method;
    // A single step overrides whatever else the request named: the other lists are emptied, so the
    // selection below reaches the last branch with exactly this step.
    if (parms->single_count > 0) {
        userlist.clear();
        hostlist.clear();
        joblist.clear();
        steplist.assign(1, parms->single_step);
    }
    zv_release_element(parms);
    // The parameters are already released at this point; everything used from here on is a copy,
    // so this early return has nothing to free.
    if (!isAdministrator(user_name)) {
        dprintfx(D_ALWAYS, 0, "Zelvane administrator must issue PREEMPT command\n");
        reply(-1);
        return status_;
    }

    Selection sel;
    host_filter = 0;
    // The first kind of list present wins: users, then hosts, then jobs and steps together. Hosts
    // given along with users don't select steps themselves; they set host_filter. For example, one
    // user and two hosts scan that user's steps, and host_passes then narrows them.
    if (!userlist.empty()) {
        host_filter = hostlist.empty() ? 0 : 1;
        scan_userlist(sel);
    } else if (!hostlist.empty()) {
        scan_hostlist(sel);
    } else if (!joblist.empty() || !steplist.empty()) {
        if (!joblist.empty()) scan_cmdjoblist(sel);
        if (!steplist.empty()) scan_cmdsteplist(sel);
    } else {
        dprintfx(D_ALWAYS, 0, "Unknown preempt command type.\n");
        return reply(0);
    }
    // Answered once the job queue daemons hold the preemptions and resumes: a restarted negotiator
    // learns from them whose preemption a step is under.
    store_wait = std::make_shared<StoreWait>();
    process_step_list(sel, "PreemptCommand::do_command");
    cm *c = cm::thecm;
    // The tap is made here, after the whole selection has been processed, and only if a cycle has
    // been asked for.
    if (c->cycle_requested) {
        dprintfx(D_ALWAYS, 0, "Tapping the negotiator thread.\n");
        c->tapNegotiatorThread();
    }
    // Steps are passed over with a log line only, as before: the answer tells only what was not
    // confirmed.
    refusals.clear();
    return answer_stored(true);
}

int PreemptJobInboundTransaction::check_step(cmStep *s) {
    // Tested before job_seen is set, so a step dropped by the host filter doesn't count as seen.
    if (!host_passes(s)) return 0;
    job_seen = 1;
    int st = s->state_code;
    // A resume needs nothing but the preempted state; the execution factor and the scheduler
    // checks below apply to preemption only.
    if (preempt_type == ZvPreemptParms::RESUME) {
        if (st == Step::STATE_PREEMPTED) return 1;
        dprintfx(D_ALWAYS, 0, "Step %s found not preempted by Resume command.\n", s->id().c_str());
        return 0;
    }
    // A step that is already preempted passes, because an administrator may take over a preemption
    // made by the system. A pending step passes unless the scheduler is GANG.
    bool can = st == Step::STATE_RUNNING || st == Step::STATE_RESUME_PENDING || st == Step::STATE_STARTING ||
               st == Step::STATE_PREEMPTED || (st == Step::STATE_PENDING && !schedulerIs(Scheduler::GANG));
    if (!can) {
        dprintfx(
            D_ALWAYS, 0,
            "Step %s found not running, pending, resume pending, system preempted, or starting by Preempt "
            "command, so cannot preempt this step.\n",
            s->id().c_str());
        return 0;
    }
    if (s->execution_factor == 99) {
        dprintfx(D_ALWAYS, 0,
                 "Step %s has execution factor 99, meaning unpreemptable, so cannot preempt this step.\n",
                 s->id().c_str());
        return 0;
    }
    ZvCluster *cl = ZvConfig::this_cluster;
    // With no cluster configured the type falls back to ZV_DEFAULT. The preemptable flag is looked
    // at for BACKFILL and API only, and suspendable only for BACKFILL with the SUSPEND method; a
    // vacate of a step that can't be suspended is let through.
    int type = cl ? cl->scheduler_type : ZV_DEFAULT;
    if (type == BACKFILL || type == API) {
        if (!s->preemptable) {
            dprintfx(D_ALWAYS, 0,
                     "Step %s has been marked non preemptable, the step will not be preempted.\n",
                     s->id().c_str());
            return 0;
        }
        if (type == BACKFILL && preempt_method == preemptMethod::SUSPEND && !s->suspendable) {
            dprintfx(D_ALWAYS, 0,
                     "Step %s is not suspendable (running on non-velos machine?), the step will not be "
                     "preempted.\n",
                     s->id().c_str());
            return 0;
        }
    }
    return 1;
}

namespace {
// A step no job queue daemon holds has nowhere to store its preemption: said, and answered as
// before.
bool heldByDaemon(cmStep *s) {
    // Besides giving the answer, this logs the case without a daemon, so it is also called for the
    // log line alone.
    if (s->schedd_machine) return true;
    dprintfx(D_ALWAYS, 0, "Step %s has no job queue daemon: its preemption is kept here only.\n",
             s->id().c_str());
    return false;
}

// The step's new preempt mark to its job queue daemon, which stores it with the step.
void sendMark(cmStep *s) {
    // The order is built from the step, so the step's fields must have their new values before
    // this is called.
    if (heldByDaemon(s))
        s->schedd_machine->queueTransaction("schedd", 0, new JobFlagsCommand(s, true), SOCKET_STREAM);
}
}  // namespace

void PreemptJobInboundTransaction::process_step(cmStep *s) {
    cm *c = cm::thecm;
    LockOrder::Mark order_mark(LockOrder::STEP, __func__);
    s->contextLock();
    if (preempt_type == ZvPreemptParms::RESUME) {
        // Read before preempt_unhold, so that it tells how the step stood before the resume. Only
        // a step that was under a user's preemption has its mark sent.
        bool held = c->userPreempted(s);
        s->preempt_unhold();
        if (held) sendMark(s);
        dprintfx(D_FULLDEBUG, 0, "Step %s resumed by user %s\n", s->id().c_str(), user_name.c_str());
    } else if (preempt_type == ZvPreemptParms::PREEMPT && s->state_code == Step::STATE_PREEMPTED) {
        // Preempted by the system: it now waits for an administrator's resume.
        if (!c->dequeue_systempreempted(s)) {
            // The step wasn't in the queue it was expected in, so its fields are left untouched
            // and nothing is sent.
            dprintfx(D_ALWAYS, 0, "step %s not found in system preempted queue\n", s->id().c_str());
        } else {
            // This branch doesn't look at the method: the step has already stopped, and only who
            // holds it changes. The id and the mark are set before the step is queued and its mark
            // sent.
            s->preemptingStepId = string();
            s->user_preempted = 1;
            c->enqueue_step_user_preempted(s);
            sendMark(s);
        }
    } else if (preempt_type == ZvPreemptParms::PREEMPT || preempt_type == ZvPreemptParms::SYSTEM) {
        if (s->cm_job && s->cm_job->isInteractive() &&
            (preempt_method == preemptMethod::VACATE || preempt_method == preemptMethod::SYSTEM_HOLD ||
             preempt_method == preemptMethod::USER_HOLD)) {
            dprintfx(
                D_ALWAYS, 0,
                "Interactive step %s can not be preempted by a vacate method, the step will be removed.\n",
                s->id().c_str());
            preempt_method = preemptMethod::REMOVE;
        }
        // A negative mode means there is nothing to terminate. SUSPEND is tested first and doesn't
        // use the mode.
        int mode = preemptMethod::terminateMode(preempt_method);
        if (preempt_method == preemptMethod::SUSPEND) {
            // Called for its log line; the suspension goes ahead whatever it returns.
            heldByDaemon(s);
            // PREEMPT clears the id of the preempting step and holds the step, while SYSTEM writes
            // a fixed name there and sets no hold.
            if (preempt_type == ZvPreemptParms::PREEMPT) {
                s->preemptingStepId = string();
                s->preempt_hold();
            } else {
                s->preemptingStepId = string("Zelvane");
                s->preempt_nohold();
            }
        } else if (mode >= 0) {
            s->terminate(user_name, mode);
        }
        // Keeps the name lookup to methods 0 to 4; others are simply not logged.
        if (preempt_method >= 0 && preempt_method <= 4)
            dprintfx(D_FULLDEBUG, 0, "Step %s preempted by method %s by user %s\n", s->id().c_str(),
                     ZvPreemptParms::preemptMethodName(preempt_method), user_name.c_str());
    }
    s->contextUnLock();
}
