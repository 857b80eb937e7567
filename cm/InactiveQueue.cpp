#include "InactiveQueue.h"

#include <cstring>
#include <string>
#include <vector>

#include "cm.h"
#include "cmJob.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "thread/ZvClock.h"

namespace {
// By the inactive stamp, then by job id.
int job_date_compare(void *a, void *b) {
    cmJob *x = static_cast<cmJob *>(static_cast<Context *>(a));
    cmJob *y = static_cast<cmJob *>(static_cast<Context *>(b));
    if (x->inactive_stamp != y->inactive_stamp) return x->inactive_stamp < y->inactive_stamp ? -1 : 1;
    return strcmp(x->id().c_str(), y->id().c_str());
}
}  // namespace

InactiveQueue::InactiveQueue() : TimeDelayQueue(&job_date_compare) {}

void InactiveQueue::set_timestamp(Context *e) {
    long long due = ZvClock::seconds() + getDelay();
    static_cast<cmJob *>(e)->inactive_stamp = static_cast<int>(due < 0x7fffffff ? due : 0x7fffffff);
}

int InactiveQueue::get_timestamp(Context *e) { return static_cast<cmJob *>(e)->inactive_stamp; }

int InactiveQueue::process(Context *e) {
    cm *c = cm::thecm;
    c->lockQueues("InactiveQueue::process");
    // A job leaves this queue under "Update Queues" before it goes: one still queued is alive.
    if (dequeue(e)) {
        cmJob *job = static_cast<cmJob *>(e);
        job->inactive = false;
        std::string jid = job->id().c_str();
        dprintfx(D_FULLDEBUG, 0, "Terminating job %s\n", jid.c_str());
        std::vector<std::string> ids;
        UiLink<Step> *cur = nullptr;
        for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) ids.push_back(s->id().c_str());
        if (ids.empty())
            dprintfx(D_ALWAYS, 0, "Job %s was not terminated because no steps could be found.\n",
                     jid.c_str());
        // The job goes with its last step: only the ids are used from here on.
        for (const std::string &id : ids) {
            cmStep *s = c->findStep(string(id.c_str()));
            if (!s) {
                dprintfx(D_ALWAYS, 0,
                         "Step %s was not terminated because it was not found in steppath queue.\n",
                         id.c_str());
                continue;
            }
            // Its daemon reported the end it had stored: what is still ordered for the step is
            // settled by that.
            const int st = s->state_code;
            if (st == Step::STATE_COMPLETED || st == Step::STATE_REMOVED || st == Step::STATE_CANCELED)
                s->purgeTransActions(true);
            c->dequeue_step(s);
            s->changeState(Step::STATE_TERMINATED);
            c->enqueue_step(s);
        }
    }
    c->unlockQueues("InactiveQueue:process");
    return 0;
}
