/*
 * Acts on checkpoint deadlines and intervals when their time comes. The queues hold jobs, but
 * times, ordering and actions come from the job's first step, looked up afresh on every call. A
 * due entry is first taken out of its queue, then its step is handled under the write lock, and
 * last the queue's reference on the job is dropped. A limit queue reports the overrun through the
 * step's redline call, while the interval queue puts a checkpoint order on the step's stream
 * queue.
 */
#include "startd/step/CkptQueues.h"

#include <cstring>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/ZvLimit.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/StartdStep.h"
#include "startd/trans/StartdCkpt.h"

namespace {
// An entry travels as a void pointer made from a Context, so it is cast back to Context before
// going down to Job. The result is null for a null entry, a job without steps or a first step of
// another type.
StartdStep *stepOf(void *e) {
    Job *j = static_cast<Job *>(static_cast<Context *>(e));
    UiLink<Step> *cur = nullptr;
    return j ? dynamic_cast<StartdStep *>(j->getFirstStep(cur)) : nullptr;
}

// Earlier deadlines sort first, and equal ones are ordered by step id, so 100 comes before 200 and
// two steps at 100 still have a fixed order. An entry without a step counts as time 0 with an
// empty id. The keys are read from the step each time, so changing a deadline while its job is
// queued changes the order under the queue.
int compare(void *a, void *b, bool hard) {
    StartdStep *x = stepOf(a), *y = stepOf(b);
    int kx = x ? (hard ? x->ckptHardDeadline : x->ckptSoftDeadline) : 0;
    int ky = y ? (hard ? y->ckptHardDeadline : y->ckptSoftDeadline) : 0;
    if (kx != ky) return kx < ky ? -1 : 1;
    int c = strcmp(x ? x->id().c_str() : "", y ? y->id().c_str() : "");
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
// The queue takes a plain function pointer, which cannot carry the hard flag, hence one wrapper
// for each kind.
int hardCompare(void *a, void *b) { return compare(a, b, true); }
int softCompare(void *a, void *b) { return compare(a, b, false); }

int intervalCompare(void *a, void *b) {
    StartdStep *x = stepOf(a), *y = stepOf(b);
    int kx = x ? x->ckptIntervalTime : 0, ky = y ? y->ckptIntervalTime : 0;
    if (kx != ky) return kx < ky ? -1 : 1;
    int c = strcmp(x ? x->id().c_str() : "", y ? y->id().c_str() : "");
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
}  // namespace

CkptLimitQueue::CkptLimitQueue(bool hard) : TimeDelayQueue(hard ? &hardCompare : &softCompare), hard_(hard) {}

CkptLimitQueue::~CkptLimitQueue() {
    update_interval(0);
    wait_till_inactive();
}

// Must read the same field as the comparison chosen in the constructor, or the entry at the front
// would not be the one due first.
int CkptLimitQueue::get_timestamp(Context *e) {
    StartdStep *s = stepOf(e);
    return s ? (hard_ ? s->ckptHardDeadline : s->ckptSoftDeadline) : 0;
}

int CkptLimitQueue::process(Context *e) {
    // The queue's reference on the job is the one taken when it was queued.
    if (!dequeue(e)) return 0;
    Job *j = static_cast<Job *>(e);
    StartdStep *s = stepOf(e);
    if (!s) {
        dprintfc(D_LOCKING,
                 "%s: Attempt to get a reference on a NULL step or a step with a NULL job at line %d\n",
                 hard_ ? "virtual int CkptHardLimitQueue::process(Context*)"
                       : "virtual int CkptSoftLimitQueue::process(Context*)",
                 __LINE__);
        j->rel_ref(nullptr);
        return 0;
    }
    s->writeLock("CkptLimitQueue::process");
    // The step may have no checkpoint limit set; the copy then keeps the values it was constructed
    // with.
    ZvLimit copy(ZvLimit::CKPT_TIME);
    if (s->ckptTimeLimit) {
        copy.hard = s->ckptTimeLimit->hard;
        copy.soft = s->ckptTimeLimit->soft;
    }
    long long limit = hard_ ? static_cast<int>(copy.hard) : static_cast<int>(copy.soft);
    s->redline_cpu(hard_ ? 4 : 5, "CHECKPOINT TIME", limit, copy);
    s->unlock("CkptLimitQueue::process");
    // Dropped last, after the unlock: the step is reached through the job, and this may be the
    // reference that keeps both alive.
    j->rel_ref(nullptr);
    return 0;
}

CkptIntervalQueue::CkptIntervalQueue() : TimeDelayQueue(&intervalCompare) {}

CkptIntervalQueue::~CkptIntervalQueue() {
    update_interval(0);
    wait_till_inactive();
}

int CkptIntervalQueue::get_timestamp(Context *e) {
    StartdStep *s = stepOf(e);
    return s ? s->ckptIntervalTime : 0;
}

// Handles one due interval and does not queue the step again, so a further periodic checkpoint
// needs a new entry.
int CkptIntervalQueue::process(Context *e) {
    const char *fn = "virtual int CkptIntervalQueue::process(Context*)";
    // Whoever takes the entry out owns the queue's reference on the job.
    if (!dequeue(e)) return 0;
    Job *j = static_cast<Job *>(e);
    StartdStep *s = stepOf(e);
    if (!s) {
        dprintfc(D_LOCKING,
                 "%s: Attempt to get a reference on a NULL step or a step with a NULL job at line %d\n", fn,
                 __LINE__);
        j->rel_ref(nullptr);
        return 0;
    }
    s->writeLock(fn);
    const string id = s->id();
    dprintfc(D_CKPT, "Checkpoint interval occured for step %s.\n", id.c_str());
    const ZvCluster *c = ZvConfig::this_cluster;
    // 2 is the answer that permits a checkpoint. The gang check is made only under the GANG
    // scheduler and when no checkpoint is running; otherwise this start value stands.
    int gangAnswer = 2;
    if (s->checkpointing == 1) {
        dprintfc(D_CKPT, "Checkpoint interval for step %s is ignored, checkpoint is already in progress.\n",
                 id.c_str());
    } else if (c && c->scheduler_type == GANG && (gangAnswer = s->can_checkpoint_with_gang(3)) != 2) {
        dprintfc(D_CKPT,
                 "Checkpoint interval for step %s is ignored, can_checkpoint_with_gang return code = %d.\n",
                 id.c_str(), gangAnswer);
    } else {
        // Set under the write lock before the order is queued, so that a later interval finds the
        // checkpoint in progress and is ignored.
        s->checkpointing = 1;
        StartdCkptParms *order = new StartdCkptParms();
        // This reference keeps the order alive while it is filled in and handed to the
        // transaction; it is given back after enQueue.
        order->get_ref(nullptr);
        order->step_id = id;
        order->ckpt_type = CkptParms::CONTINUE;
        order->wait = 1;
        order->cmd_number = 94;
        // A start error goes to the job queue daemon of the step's job.
        order->schedd_host = s->job() ? s->job()->schedd_host : string();
        Startd *d = Startd::theStartd;
        s->unixStreamQueue()->enQueue(new StartdCkptOrderOutboundTransaction(order, s),
                                      d ? d->machine() : nullptr);
        order->rel_ref(nullptr);
    }
    s->unlock(fn);
    j->rel_ref(nullptr);
    return 0;
}
