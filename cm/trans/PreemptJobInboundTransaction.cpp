#include "PreemptJobInboundTransaction.h"

#include "PreemptMethod.h"
#include "Scheduler.h"
#include "cm.h"
#include "cmJob.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/request/ZvPreemptParms.h"
#include "thread/LockOrder.h"

namespace {
const char *kWho = "PreemptCommand::do_command";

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
    if (parms->single_count > 0) {
        userlist.clear();
        hostlist.clear();
        joblist.clear();
        steplist.assign(1, parms->single_step);
    }
    zv_release_element(parms);
    if (!isAdministrator(user_name)) {
        dprintfx(D_ALWAYS, 0, "Zelvane administrator must issue PREEMPT command\n");
        reply(-1);
        return status_;
    }
    reply(0);

    Selection sel;
    host_filter = 0;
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
        return status_;
    }
    cm *c = cm::thecm;
    c->lockQueues(kWho);
    for (cmStep *s : sel) {
        if (s->state_code != Step::STATE_TERMINATED && check_step(s)) process_step(s);
        s->rel_ref(nullptr);
    }
    c->unlockQueues(kWho);
    sel.clear();
    if (c->cycle_requested) {
        dprintfx(D_ALWAYS, 0, "Tapping the negotiator thread.\n");
        c->tapNegotiatorThread();
    }
    return status_;
}

int PreemptJobInboundTransaction::check_step(cmStep *s) {
    if (!host_passes(s)) return 0;
    job_seen = 1;
    int st = s->state_code;
    if (preempt_type == ZvPreemptParms::RESUME) {
        if (st == Step::STATE_PREEMPTED) return 1;
        dprintfx(D_ALWAYS, 0, "Step %s found not preempted by Resume command.\n", s->id().c_str());
        return 0;
    }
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

void PreemptJobInboundTransaction::process_step(cmStep *s) {
    cm *c = cm::thecm;
    LockOrder::Mark order_mark(LockOrder::STEP, __func__);
    s->contextLock();
    if (preempt_type == ZvPreemptParms::RESUME) {
        s->preempt_unhold();
        dprintfx(D_FULLDEBUG, 0, "Step %s resumed by user %s\n", s->id().c_str(), user_name.c_str());
    } else if (preempt_type == ZvPreemptParms::PREEMPT && s->state_code == Step::STATE_PREEMPTED) {
        // Preempted by the system: it now waits for an administrator's resume.
        if (!c->dequeue_systempreempted(s)) {
            dprintfx(D_ALWAYS, 0, "step %s not found in system preempted queue\n", s->id().c_str());
        } else {
            s->preemptingStepId = string();
            c->enqueue_step_user_preempted(s);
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
        int mode = preemptMethod::terminateMode(preempt_method);
        if (preempt_method == preemptMethod::SUSPEND) {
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
        if (preempt_method >= 0 && preempt_method <= 4)
            dprintfx(D_FULLDEBUG, 0, "Step %s preempted by method %s by user %s\n", s->id().c_str(),
                     ZvPreemptParms::preemptMethodName(preempt_method), user_name.c_str());
    }
    s->contextUnLock();
}
