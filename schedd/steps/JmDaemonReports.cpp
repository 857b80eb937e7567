// Reports of steps' changes to the central manager, and the holds this daemon asks of it.
#include <ctime>

#include "CMCompletionOutboundTransaction.h"
#include "CMRejectOutboundTransaction.h"
#include "JmDaemon.h"
#include "JobStatusOutboundTransaction.h"
#include "ResetCMOutboundTransaction.h"
#include "ScheddHoldOutboundTransaction.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "model/job/Step.h"
#include "model/request/ZvHoldParms.h"
#include "security/AdminAccount.h"

void JmDaemon::doTellCM(OutboundTransAction *t, ScheddStep *ss, int state) {
    {
        std::lock_guard<std::mutex> g(count_lock_);
        if (state == Step::STATE_COMPLETED) report_counts_[0]++;
        if (state == Step::STATE_REMOVED) report_counts_[1]++;
        if (state == Step::STATE_VACATED) report_counts_[2]++;
        if (state == Step::STATE_REJECTED) report_counts_[3]++;
    }
    const char *name =
        state == Step::STATE_RUNNING && t->number() == 99 ? "JOB_RESUMED" : Step::stateName(state);
    dprintfx(D_SCHEDD, 0,
             "doTellCM: Step %s (dispatched at %s) reports status (%s) to CM. # of machines = %d\n",
             ss->id().c_str(), OutboundStepTransAction::timeText(ss->step()->dispatch_time).c_str(), name,
             ss->machineCount());
    queueNegotiator(t);
}

int JmDaemon::reportCount(int state) {
    std::lock_guard<std::mutex> g(count_lock_);
    switch (state) {
        case Step::STATE_COMPLETED:
            return report_counts_[0];
        case Step::STATE_REMOVED:
            return report_counts_[1];
        case Step::STATE_VACATED:
            return report_counts_[2];
        case Step::STATE_REJECTED:
            return report_counts_[3];
    }
    return 0;
}

void JmDaemon::tellCM(ScheddStep *ss, int state, int dispatch) {
    int number;
    switch (state) {
        case Step::STATE_PENDING:
            number = 114;
            break;
        case Step::STATE_RUNNING:
            number = 9;
            break;
        case Step::STATE_COMPLETED:
            number = 10;
            break;
        case Step::STATE_REJECTED:
            tellCMRejected(ss, string(), dispatch);
            return;
        case Step::STATE_REMOVED:
            number = 8;
            break;
        case Step::STATE_VACATED:
            number = 12;
            break;
        case Step::STATE_PREEMPTED:
            number = 98;
            break;
        default:
            // Not Run and the other states have no report of their own.
            return;
    }
    int dt = dispatch >= 0 ? dispatch : ss->step()->dispatch_time;
    dprintfx(
        D_SCHEDD, 0,
        "JobStatusOutboundTransAction instantiated with ScheddStep object, step id = %s, dispatched at %s.\n",
        ss->id().c_str(), OutboundStepTransAction::timeText(dt).c_str());
    doTellCM(new JobStatusOutboundTransaction(number, ss->id(), dt), ss, state);
}

void JmDaemon::tellCMRunning(ScheddStep *ss, int prev_state) {
    Step *s = ss->step();
    int number = prev_state == Step::STATE_RESUME_PENDING ? 99 : 9;
    doTellCM(new JobStatusOutboundTransaction(number, ss->id(), s->dispatch_time), ss, Step::STATE_RUNNING);
}

void JmDaemon::tellCMRejected(ScheddStep *ss, const string &machine, int dispatch, const string &reason) {
    int dt = dispatch >= 0 ? dispatch : ss->step()->dispatch_time;
    doTellCM(new CMRejectOutboundTransaction(ss->id(), dt, machine, reason), ss, Step::STATE_REJECTED);
}

void JmDaemon::tellCMCompleted(ScheddStep *ss, int code) {
    Step *s = ss->step();
    doTellCM(new CMCompletionOutboundTransaction(ss->id(), s->dispatch_time, code), ss,
             Step::STATE_COMPLETED);
}

void JmDaemon::reportRemovedId(const string &id) {
    dprintfx(D_SCHEDD, 0, "JobStatusOutboundTransAction instantiated with STRING step id = %s.\n",
             id.c_str());
    queueNegotiator(new JobStatusOutboundTransaction(8, id, 0));
}

void JmDaemon::resetCM() { queueNegotiator(new ResetCMOutboundTransaction()); }

namespace {
ZvHoldParms *holdBlock(int type) {
    ZvHoldParms *p = ZvHoldParms::allocate();
    p->get_ref(nullptr);
    p->hold_type = type;
    p->cmd_type = 2;  // a daemon's own request
    p->cmd_number = 58;
    p->user_id = static_cast<int>(TorvaneUid);
    p->user_name = TorvaneUidName;
    p->request_time = static_cast<int>(time(nullptr));
    return p;
}
}  // namespace

void JmDaemon::holdStep(ScheddStep *ss, int type) {
    ZvHoldParms *p = holdBlock(type);
    p->steps.insert(ss->id());
    queueNegotiator(new ScheddHoldOutboundTransaction(p));
}

void JmDaemon::holdJob(const string &job_id, int type) {
    ZvHoldParms *p = holdBlock(type);
    p->jobs.insert(job_id);
    queueNegotiator(new ScheddHoldOutboundTransaction(p));
}
