// Changes to the job queue file from concurrent arrivals share one durable commit: a caller
// waits while another's commit is under way, and the next commit takes everything that queued up
// meanwhile. Each caller is answered only once its change is on disk.
#ifndef ZV_SCHEDD_COMMITGROUP_H
#define ZV_SCHEDD_COMMITGROUP_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class JobQueue;

class CommitGroup {
public:
    explicit CommitGroup(JobQueue *q) : q_(q) {}
    // op's answer once committed; -1 (errno set) when op failed or the shared commit did. A change
    // that is not durable (nobody is told of it) does not make its group wait for the disk, but
    // rides on disk with the next durable commit. together, when given, is set to the number of
    // changes committed with this one (itself included).
    int run(const std::function<int(JobQueue &)> &op, bool durable = true, int *together = nullptr);

private:
    struct Pending {
        const std::function<int(JobQueue &)> *op;
        int rc = -1;
        int err = 0;
        int together = 1;
        bool durable = true;
        bool done = false;
    };
    JobQueue *q_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Pending *> queue_;
    bool leading_ = false;
};

#endif
