#include "startd/step/CkptQueues.h"

#include <cstring>

#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/ZvLimit.h"
#include "startd/step/StartdStep.h"

namespace {
StartdStep *stepOf(void *e) {
    Job *j = static_cast<Job *>(static_cast<Context *>(e));
    UiLink<Step> *cur = nullptr;
    return j ? dynamic_cast<StartdStep *>(j->getFirstStep(cur)) : nullptr;
}

int compare(void *a, void *b, bool hard) {
    StartdStep *x = stepOf(a), *y = stepOf(b);
    int kx = x ? (hard ? x->ckptHardDeadline : x->ckptSoftDeadline) : 0;
    int ky = y ? (hard ? y->ckptHardDeadline : y->ckptSoftDeadline) : 0;
    if (kx != ky) return kx < ky ? -1 : 1;
    int c = strcmp(x ? x->id().c_str() : "", y ? y->id().c_str() : "");
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
int hardCompare(void *a, void *b) { return compare(a, b, true); }
int softCompare(void *a, void *b) { return compare(a, b, false); }
}  // namespace

CkptLimitQueue::CkptLimitQueue(bool hard) : TimeDelayQueue(hard ? &hardCompare : &softCompare), hard_(hard) {}

CkptLimitQueue::~CkptLimitQueue() {
    update_interval(0);
    wait_till_inactive();
}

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
    ZvLimit copy(ZvLimit::CKPT_TIME);
    if (s->ckptTimeLimit) {
        copy.hard = s->ckptTimeLimit->hard;
        copy.soft = s->ckptTimeLimit->soft;
    }
    long long limit = hard_ ? static_cast<int>(copy.hard) : static_cast<int>(copy.soft);
    s->redline_cpu(hard_ ? 4 : 5, "CHECKPOINT TIME", limit, copy);
    s->unlock("CkptLimitQueue::process");
    j->rel_ref(nullptr);
    return 0;
}
