/*
 * Callers queue a Pending from their own stack; whichever finds no leader takes the whole queue,
 * runs every op in one batch, fills in the answers and wakes the others. m_ is let go during the
 * batch, so newcomers can queue for the next round.
 */
#include "CommitGroup.h"

#include <cerrno>
#include <vector>

#include "store/JobQueue.h"
#include "thread/Thread.h"

int CommitGroup::run(const std::function<int(JobQueue &)> &op, bool durable, int *together) {
    Pending p;
    p.op = &op;
    p.durable = durable;
    // Nobody waits here holding the run lock: the leader gives it up for the commit and needs it back.
    bool had = Thread::hasControl();
    if (had) Thread::loseControl();
    std::unique_lock<std::mutex> lk(m_);
    queue_.push_back(&p);
    while (!p.done) {
        if (leading_) {
            cv_.wait(lk);
            continue;
        }
        leading_ = true;
        std::vector<Pending *> group(queue_.begin(), queue_.end());
        queue_.clear();
        lk.unlock();
        if (had) Thread::gainControl();
        bool durable_group = false;
        for (Pending *x : group) durable_group = durable_group || x->durable;
        int rc = q_->batch(
            [&]() -> int {
                for (Pending *x : group) {
                    errno = 0;
                    x->rc = (*x->op)(*q_);
                    x->err = errno;
                }
                // Zero whatever the ops answered: a failed op is told only through its own rc and
                // err.
                return 0;
            },
            durable_group);
        int commit_err = errno;
        if (had) Thread::loseControl();
        lk.lock();
        for (Pending *x : group) {
            if (rc != 0) {
                x->rc = -1;
                x->err = commit_err;
            }
            x->together = static_cast<int>(group.size());
            // Set under m_: a waiter's Pending is gone once its run returns, so the leader must
            // not touch it after letting the lock go.
            x->done = true;
        }
        leading_ = false;
        cv_.notify_all();
    }
    lk.unlock();
    if (had) Thread::gainControl();
    if (together) *together = p.together;
    errno = p.err;
    return p.rc;
}
