#include "CommitGroup.h"

#include <cerrno>
#include <vector>

#include "store/JobQueue.h"

int CommitGroup::run(const std::function<int(JobQueue &)> &op) {
    Pending p;
    p.op = &op;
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
        int rc = q_->batch([&]() -> int {
            for (Pending *x : group) {
                errno = 0;
                x->rc = (*x->op)(*q_);
                x->err = errno;
            }
            return 0;
        });
        int commit_err = errno;
        lk.lock();
        for (Pending *x : group) {
            if (rc != 0) {
                x->rc = -1;
                x->err = commit_err;
            }
            x->done = true;
        }
        leading_ = false;
        cv_.notify_all();
    }
    errno = p.err;
    return p.rc;
}
