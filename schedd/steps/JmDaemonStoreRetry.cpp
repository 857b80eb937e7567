// Changes the job queue file did not take (no space, an I/O error): each step's change is stored
// again with a back-off until the file takes it. What waits on the store (the owner's mail, the
// nodes' clean-up, the job's end) runs once it is stored; the central manager hears the truth at
// once, so no slot waits on a lost write.

#include <algorithm>
#include <chrono>

#include "JmDaemon.h"
#include "ScheddStep.h"
#include "log/dprintf.h"

namespace {
const char *const kRetry = "storeRetry";
const int kLongestWait = 30;  // seconds between tries once the file has refused for a while
}  // namespace

void JmDaemon::storeLater(ScheddStep *ss, bool job_end, std::function<void()> after, int err) {
    if (shuttingDown()) return;
    bool start = false;
    {
        std::lock_guard<std::mutex> g(retry_m_);
        auto it = retry_.find(ss->id().c_str());
        if (it == retry_.end()) {
            ss->get_stepRef(kRetry);
            PendingStore fresh;
            fresh.ss = ss;
            it = retry_.emplace(ss->id().c_str(), std::move(fresh)).first;
            dprintfx(D_ALWAYS, 0,
                     "Step %s: the Job Queue did not take its change, errno = %d; it is stored again until "
                     "it is.\n",
                     ss->id().c_str(), err);
        }
        it->second.job_end = it->second.job_end || job_end;
        if (after) it->second.after.push_back(std::move(after));
        if (!retry_running_) start = retry_running_ = true;
    }
    if (start && !startWorker([this] { storeRetryBody(); }, "storeRetry")) {
        std::lock_guard<std::mutex> g(retry_m_);
        retry_running_ = false;
    }
}

bool JmDaemon::storeWaits(ScheddStep *ss) {
    std::lock_guard<std::mutex> g(retry_m_);
    return retry_.count(ss->id().c_str()) != 0;
}

void JmDaemon::noteStartsWait(int err) {
    if (!starts_wait_.exchange(true))
        dprintfx(D_ALWAYS, 0,
                 "JOB_START: the Job Queue takes no change, errno = %d: steps are not started until it "
                 "stores their dispatch.\n",
                 err);
}

void JmDaemon::noteStored() {
    if (starts_wait_.load(std::memory_order_relaxed) && starts_wait_.exchange(false))
        dprintfx(D_ALWAYS, 0, "JOB_START: the Job Queue takes changes again: steps start.\n");
}

void JmDaemon::settleStored(ScheddStep *ss, bool job_end) {
    PendingStore p;
    {
        std::lock_guard<std::mutex> g(retry_m_);
        auto it = retry_.find(ss->id().c_str());
        // The step's own store does not cover a whole job's end.
        if (it == retry_.end() || (it->second.job_end && !job_end)) return;
        p = std::move(it->second);
        retry_.erase(it);
    }
    dprintfx(D_ALWAYS, 0, "Step %s: its change is in the Job Queue now, after %d tries.\n", ss->id().c_str(),
             p.tries + 1);
    for (auto &f : p.after) f();
    p.ss->rel_stepRef(kRetry);
}

void JmDaemon::wakeStoreRetry() {
    std::lock_guard<std::mutex> g(retry_m_);
    retry_cv_.notify_all();
}

void JmDaemon::storeRetryBody() {
    int wait = 1;
    std::unique_lock<std::mutex> lk(retry_m_);
    for (;;) {
        retry_cv_.wait_for(lk, std::chrono::seconds(wait),
                           [this] { return shuttingDown() || retry_.empty(); });
        if (shuttingDown() || retry_.empty()) break;
        std::vector<ScheddStep *> steps;
        for (auto &e : retry_) {
            e.second.ss->get_stepRef(kRetry);
            steps.push_back(e.second.ss);
        }
        lk.unlock();
        bool refused = false;
        for (ScheddStep *ss : steps) {
            {
                std::lock_guard<StepLock> g(ss->stepLock());
                bool job_end = false, waiting = false;
                {
                    std::lock_guard<std::mutex> g2(retry_m_);
                    auto it = retry_.find(ss->id().c_str());
                    if (it != retry_.end()) {
                        waiting = true;
                        job_end = it->second.job_end;
                    }
                }
                if (waiting) {
                    // A step whose job left the registry meanwhile has nothing left in the file.
                    ScheddStep *now = findScheddStep(ss->id(), kRetry);
                    int rc = 0;
                    if (now == ss && !shuttingDown())
                        rc = job_end ? storeJobEnd(ss, kRetry, true) : storeStepRecord(ss, kRetry, true);
                    if (now) now->rel_stepRef(kRetry);
                    if (rc >= 0) {
                        settleStored(ss, true);
                    } else {
                        refused = true;
                        std::lock_guard<std::mutex> g2(retry_m_);
                        auto it = retry_.find(ss->id().c_str());
                        if (it != retry_.end()) it->second.tries++;
                    }
                }
            }
            ss->rel_stepRef(kRetry);
        }
        lk.lock();
        wait = refused ? std::min(wait * 2, kLongestWait) : 1;
    }
    // At a stop, what was never stored stays as the file has it: a restart asks the nodes.
    for (auto &e : retry_) {
        dprintfx(D_ALWAYS, 0, "Step %s: the daemon stops before the Job Queue took its change.\n",
                 e.first.c_str());
        e.second.ss->rel_stepRef(kRetry);
    }
    retry_.clear();
    retry_running_ = false;
}
