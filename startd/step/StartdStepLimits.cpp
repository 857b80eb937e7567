// A step's limits: its checkpoint time limits, timed in the starter table's queues (an order may
// set its own within the class's), and the end of a step whose CPU limit ran out.

#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "jcf/JcfValue.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/ZvLimit.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/CkptQueues.h"
#include "startd/step/StartdStep.h"
#include "startd/step/StarterTable.h"
#include "startd/trans/JobLimitOutboundTransaction.h"
#include "thread/ZvClock.h"

namespace {
// now + seconds, 2147483647 when that overflows or comes out before now.
int saturating(long long now, long long seconds) {
    long long t = now + seconds;
    return t < now || t > 2147483647LL ? 2147483647 : static_cast<int>(t);
}
}  // namespace

void StartdStep::takeOutOfCkptQueues(StarterTable &table) {
    if (!job()) return;
    if (table.ckpt_hard_limit_queue->dequeue(job())) job()->rel_ref(nullptr);
    if (table.ckpt_soft_limit_queue->dequeue(job())) job()->rel_ref(nullptr);
}

void StartdStep::startCkptTimers(StarterTable &table) {
    if (!isPrimaryNode()) return;
    int hard = ckptTimeLimit ? static_cast<int>(ckptTimeLimit->hard) : -1;
    int soft = ckptTimeLimit ? static_cast<int>(ckptTimeLimit->soft) : -1;
    long long now = ZvClock::seconds();
    // An entry is keyed by its deadline: one still queued comes out before its key changes.
    takeOutOfCkptQueues(table);
    ckptTimersSuspended = 0;
    // The queues hold a reference on the job while it is queued.
    ckptHardDeadline = saturating(now, hard);
    if (job() && table.ckpt_hard_limit_queue->enqueue(job())) job()->get_ref(nullptr);
    dprintfc(D_CKPT, "%s Timer for hard checkpoint time limit started, hard limit = %d.\n", id().c_str(),
             hard);
    if (soft < hard) {
        ckptSoftDeadline = saturating(now, soft);
        if (job() && table.ckpt_soft_limit_queue->enqueue(job())) job()->get_ref(nullptr);
        dprintfc(D_CKPT, "%s Timer for soft checkpoint time limit started, soft limit = %d.\n", id().c_str(),
                 soft);
    } else {
        ckptSoftDeadline = 0;
    }
}

void StartdStep::stopCkptTimers(StarterTable &table) {
    if (!isPrimaryNode()) return;
    if (job() && table.ckpt_hard_limit_queue->dequeue(job())) job()->rel_ref(nullptr);
    dprintfc(D_CKPT, "Step %s removed from ckpt hard limit queue.\n", id().c_str());
    if (ckptSoftDeadline > 0) {
        if (job() && table.ckpt_soft_limit_queue->dequeue(job())) job()->rel_ref(nullptr);
        dprintfc(D_CKPT, "Step %s removed from ckpt soft limit queue.\n", id().c_str());
    }
    ckptHardDeadline = 0;
    ckptSoftLeft = 0;
    ckptTimersSuspended = 0;
    // The step's own limit again, whatever an order set.
    JobStep *js = dynamic_cast<JobStep *>(static_cast<Step *>(this));
    ZvLimit *l = js && js->stepVars() ? js->stepVars()->limit(ZvLimit::CKPT_TIME) : nullptr;
    if (ckptTimeLimit) {
        ckptTimeLimit->hard = l ? l->hard : -1;
        ckptTimeLimit->soft = l ? l->soft : -1;
    }
}

void StartdStep::suspendCkptTimers(StarterTable &table) {
    if (!isPrimaryNode()) return;
    long long now = ZvClock::seconds();
    if (ckptHardDeadline > 0) {
        if (job() && table.ckpt_hard_limit_queue->dequeue(job())) job()->rel_ref(nullptr);
        ckptHardLeft = static_cast<int>(ckptHardDeadline - now);
        dprintfc(D_CKPT, "Ckpt hard limit timer suspended for step %s, hard limit left = %d.\n", id().c_str(),
                 ckptHardLeft);
    }
    if (ckptSoftDeadline >= 1) {
        if (job() && table.ckpt_soft_limit_queue->dequeue(job())) job()->rel_ref(nullptr);
        ckptSoftLeft = static_cast<int>(ckptSoftDeadline - now);
        dprintfc(D_CKPT, "Ckpt soft limit timer suspended for step %s, soft limit left = %d.\n", id().c_str(),
                 ckptSoftLeft);
    }
    ckptTimersSuspended = 1;
}

void StartdStep::resumeCkptTimers(StarterTable &table) {
    if (!isPrimaryNode()) return;
    if (ckptHardDeadline == 0) {
        startCkptTimers(table);
        return;
    }
    long long now = ZvClock::seconds();
    takeOutOfCkptQueues(table);
    ckptTimersSuspended = 0;
    // A limit that had already run out comes back as never: each acts once per checkpoint.
    ckptHardDeadline = saturating(now, ckptHardLeft);
    if (job() && table.ckpt_hard_limit_queue->enqueue(job())) job()->get_ref(nullptr);
    dprintfc(D_CKPT, "Ckpt hard limit timer resumed for step %s, hard limit left = %d.\n", id().c_str(),
             ckptHardLeft);
    if (ckptSoftDeadline >= 1) {
        ckptSoftDeadline = saturating(now, ckptSoftLeft);
        if (job() && table.ckpt_soft_limit_queue->enqueue(job())) job()->get_ref(nullptr);
        dprintfc(D_CKPT, "Ckpt soft limit timer resumed for step %s, soft limit left = %d.\n", id().c_str(),
                 ckptSoftLeft);
    }
}

void StartdStep::resumeHeldCkptTimers() {
    // The limits go on with what was left; a checkpoint that started while the step was stopped
    // has its timers started now.
    if (Startd::theStartd && checkpointing == 1 && ckptStartTime > 0 &&
        (ckptTimersSuspended || ckptHardDeadline == 0))
        resumeCkptTimers(Startd::theStartd->starterTable);
}

void StartdStep::setOrderCkptLimit(long long orderHard, long long orderSoft, int admin) {
    if (!ckptTimeLimit) return;
    JobStep *js = dynamic_cast<JobStep *>(static_cast<Step *>(this));
    StepVars *v = js ? js->stepVars() : nullptr;
    ZvLimit *own = v ? v->limit(ZvLimit::CKPT_TIME) : nullptr;
    ckptTimeLimit->hard = own ? own->hard : -1;
    ckptTimeLimit->soft = own ? own->soft : -1;
    long long hard = static_cast<int>(orderHard), soft = static_cast<int>(orderSoft);
    // An order that gives no value (-1, or 0) leaves the step's own, an administrator's too: a
    // plain order must not lift the step's limit.
    if (admin == 1) {
        if (hard > 0) ckptTimeLimit->hard = hard;
        if (soft > 0) ckptTimeLimit->soft = soft;
        return;
    }
    // Within the class's limit only; a class without one takes none from an order.
    long long classHard = -1, classSoft = -1;
    Stanza *st = ZvConfig::find_stanza(v ? v->class_name : string(), STANZA_CLASS);
    if (const char *text = st ? st->value("ckpt_time_limit") : nullptr) {
        string why;
        if (!JcfValue::limitPair(text, true, classHard, classSoft, why)) classHard = classSoft = -1;
    }
    if (hard > 0 && hard <= classHard) ckptTimeLimit->hard = hard;
    if (soft > 0 && soft <= classSoft) ckptTimeLimit->soft = soft;
}

void StartdStep::redline_cpu(int kind, const char *label, long long limit, const ZvLimit &record) {
    dprintfc(D_ALWAYS, "startd: Children of starter %d exceeded the %s limit of %lld\n", starterPid.load(),
             label, limit);
    Startd *d = Startd::theStartd;
    if (starterPid > 0) {
        save_usage();
        if (kind == 0 || kind == 2) stepFlags |= STEP_FLAG_KILL_SENT;
        unixStreamQueue()->enQueue(new JobLimitOutboundTransaction(this, kind, record),
                                   d ? d->machine() : nullptr);
        return;
    }
    dprintfc(D_ALWAYS, "redline_cpu: no starter process active for step %s.\n", id().c_str());
    if (!isTerminated() && status) status->state(Status::REMOVED);
    unlock(__PRETTY_FUNCTION__);
    statusLockP(__PRETTY_FUNCTION__);
    processStatus();
    statusLockV(__PRETTY_FUNCTION__);
    earlyReport();
    writeLock(__PRETTY_FUNCTION__);
}
