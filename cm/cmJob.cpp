/*
 * Counts a job's steps as they arrive, complete and terminate, and moves the job between the live
 * and the inactive state to match. job_new raises both counts, job_completed lowers the active one
 * and queues the job as inactive at zero, and job_terminated lowers the known one and takes the
 * job apart at zero. The counts change under counts_m_; the inactive flag and its queue are
 * handled outside that lock.
 */
#include "cmJob.h"

#include <signal.h>
#include <unistd.h>

#include "cm.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "log/zvexcept.h"
#include "model/job/Node.h"
#include "thread/LockOrder.h"

namespace {
// The line is passed in because __LINE__ in here would name this helper, not the check that
// failed.
[[noreturn]] void jobFault(int line, const string &msg) {
    _zvexcept_File = "cmJob";
    _zvexcept_Line = line;
    _zvexcept_Exit = 1;
    zvexcept("%s", msg.c_str());
}
}  // namespace

void cmJob::lockJob(const char *who) {
    dprintfx(D_LOCKING, 0, " LOCK: Requested lock for cmJob for job %s in %s\n", id().c_str(), who);
    counts_m_.lock();
    dprintfx(D_LOCKING, 0, " LOCK: Acquired lock for cmJob for job %s in %s\n", id().c_str(), who);
}

void cmJob::unlockJob(const char *who) {
    counts_m_.unlock();
    dprintfx(D_LOCKING, 0, " LOCK: Released lock for cmJob for job %s in %s\n\n", id().c_str(), who);
}

void cmJob::job_new() {
    cm *c = cm::thecm;
    if (inactive) {
        c->inactive->dequeue(this);
        inactive = false;
    }
    const char *who = "cmJob::job_new";
    lockJob(who);
    known_steps++;
    // Copied under the lock, so the trace below prints this call's result even if another step
    // changes the count meanwhile.
    int active = ++active_steps;
    unlockJob(who);
    int min_instance = 0, tasks = 0;
    UiLink<Step> *sc = nullptr;
    if (Step *first = getFirstStep(sc)) {
        UiLink<Node> *nc = nullptr;
        if (Node *n = first->getFirstNode(nc)) {
            min_instance = n->minInstances;
            tasks = n->initiatorCount(0);
        }
    }
    dprintfx(D_FULLDEBUG, 0, "Job %s has %d active steps, min_instance %d, tasks # is %d\n", id().c_str(),
             active, min_instance, tasks);
}

int cmJob::job_completed() {
    const char *who = "cmJob::job_completed";
    lockJob(who);
    int active = --active_steps;
    dprintfx(D_FULLDEBUG, 0, "Job %s has %d active steps\n", id().c_str(), active);
    unlockJob(who);
    // Tested after the unlock, since jobFault does not return and would leave counts_m_ held. From
    // one active step, the first completion gives 0 and queues the job; a second gives -1 and
    // faults here.
    if (active < 0)
        jobFault(__LINE__,
                 string::format("Invalid active job count of %d for Job %s.", active, id().c_str()));
    if (active == 0) {
        if (inactive) jobFault(__LINE__, string::format("Job %s already in inactive queue.", id().c_str()));
        inactive = true;
        cm::thecm->inactive->enqueue(this);
        dprintfx(D_FULLDEBUG, 0, "Job %s enqueued inactive\n", id().c_str());
    }
    return active;
}

void cmJob::job_terminated() {
    const char *who = "cmJob::job_terminated";
    lockJob(who);
    int left = --known_steps;
    unlockJob(who);
    if (left != 0) return;
    cm *c = cm::thecm;
    if (inactive) {
        c->inactive->dequeue(this);
        inactive = false;
    }
    string jid = id();
    bool found = false;
    {
        std::lock_guard<std::mutex> g(c->trees_lock);
        LockOrder::Mark order_mark(LockOrder::TREES, __func__);
        auto it = c->jobpath.find(jid.c_str());
        // The entry is erased only if it is this very job: another object filed under the same id
        // stays in the tree.
        if (it != c->jobpath.end() && it->second == this) {
            c->jobpath.erase(it);
            found = true;
        }
    }
    dprintfx(D_FULLDEBUG, 0, "Job %s terminated\n", jid.c_str());
    if (!found) {
        dprintfx(D_ALWAYS, 0, "Job %s, at location %x, not in jobpath queue.", jid.c_str(),
                 static_cast<unsigned int>(reinterpret_cast<uintptr_t>(this)));
        kill(getpid(), SIGBUS);
        return;
    }
    // The list gives its steps back under the job's lock, which an answer being encoded holds
    // while it walks the list; a step still referenced elsewhere lives on, its job with it.
    contextLock();
    steps->clearList();
    contextUnLock();
    rel_ref(nullptr);  // the tree's: the job goes with the last reference to it
}
