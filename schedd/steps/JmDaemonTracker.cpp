// The owner's tracker program, run as the owner in the owner's login environment when a step
// starts running and when it ends. Its standard input and output are /dev/null (a closed pipe would
// end a tracker that writes with SIGPIPE); its standard error is copied into the log, cut to a bound
// and with control characters shown as "?", so that it cannot forge the daemon's own lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "JmDaemon.h"
#include "ScheddStep.h"
#include "TrackerPool.h"
#include "config/ZvConfig.h"
#include "fwork/Process.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "security/zvsetpenv.h"
#include "thread/Thread.h"

namespace {

const int DEFAULT_MAX_TRACKERS = 32;
const int DEFAULT_TRACKER_TIMEOUT = 300;  // seconds
const size_t PIECE = 132;                 // bytes of standard error per log line
const size_t LOGGED_LIMIT = 64 * 1024;    // bytes of standard error logged per run
const int KILL_GRACE = 5;                 // seconds between SIGTERM and SIGKILL

// An unset keyword, trailing characters, zero, a negative number or one above 1000000 all give the
// default: "40" gives 40, "40s" gives deflt. The string from param() is freed here on each path
// that got one.
int positiveSetting(const char *keyword, int deflt) {
    char *v = param(keyword);
    if (!v) return deflt;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    bool ok = end != v && *end == 0 && n > 0 && n <= 1000000;
    free(v);
    return ok ? static_cast<int>(n) : deflt;
}

// The program in a process group of its own, so that a run past its time ends with everything
// it started.
class TrackerProcess : public Process {
public:
    // The references point at the pool's mutex and condition variable and at a flag local to
    // runOne(), so this object must not outlive that call.
    TrackerProcess(std::mutex &m, std::condition_variable &cv, bool &ended) : m_(m), cv_(cv), ended_(ended) {}
    int initialize() override {
        setpgid(0, 0);
        return 0;
    }
    // The flag changes under the mutex that waitEnd() tests it with, so the wake-up cannot fall
    // between its test and its sleep.
    void terminated() override {
        std::lock_guard<std::mutex> g(m_);
        ended_ = true;
        cv_.notify_all();
    }

private:
    std::mutex &m_;
    std::condition_variable &cv_;
    bool &ended_;
};

}  // namespace

// Nothing ever reads this eventfd, so after one write in stop() it stays readable and ends the
// poll of every worker, not just the first.
TrackerPool::TrackerPool(JmDaemon &d) : daemon_(d), stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TrackerPool::~TrackerPool() {
    if (stop_fd_ >= 0) close(stop_fd_);
}

int TrackerPool::maxTrackers() { return positiveSetting("MAX_TRACKERS", DEFAULT_MAX_TRACKERS); }
int TrackerPool::timeoutSeconds() { return positiveSetting("TRACKER_TIMEOUT", DEFAULT_TRACKER_TIMEOUT); }

// Takes over the step reference in r. Workers do not idle: each submit below the limit starts one,
// and above it the run waits for a worker to come free. With a limit of 32, the 33rd concurrent
// run stays in waiting_.
void TrackerPool::submit(Run r) {
    bool start = false;
    {
        std::lock_guard<std::mutex> g(m_);
        if (stopping_) {
            release(r);
            return;
        }
        waiting_.push_back(std::move(r));
        if (running_ < maxTrackers()) {
            // Counted before the thread exists and under the same lock as the test, so that two
            // submits at once cannot both take the last place.
            running_++;
            start = true;
        }
    }
    if (!start || daemon_.startWorker([this] { work(); }, "JmDaemon::trackerThread")) return;
    // No worker: runs that no other worker will take are dropped.
    std::deque<Run> dropped;
    {
        std::lock_guard<std::mutex> g(m_);
        // If other workers are still counted, one of them will take the queued run, because work()
        // lowers the count only after finding the queue empty or the pool stopping.
        if (--running_ == 0) dropped.swap(waiting_);
    }
    for (Run &d : dropped) {
        dprintfx(D_ALWAYS, 0, "Cannot start new thread to run tracker for %s. rc = %d.\n", d.step_id.c_str(),
                 -1);
        release(d);
    }
}

// Does not wait for the workers. stopping_ is set first, so a woken worker sees it, kills its own
// group if need be and takes no further run.
void TrackerPool::stop() {
    std::deque<Run> dropped;
    {
        std::lock_guard<std::mutex> g(m_);
        stopping_ = true;
        dropped.swap(waiting_);
        for (int pg : groups_) kill(-pg, SIGKILL);
        cv_.notify_all();
    }
    // An eventfd write takes an 8-byte integer, hence the type.
    uint64_t one = 1;
    if (stop_fd_ >= 0 && write(stop_fd_, &one, sizeof one) < 0) {
        // Already signalled: the counter is full only after very many stops.
    }
    for (Run &d : dropped) release(d);
}

// Clearing the pointer makes a second call on the same Run harmless; a copy of the Run still holds
// the pointer.
void TrackerPool::release(Run &r) {
    if (r.record) r.record->rel_stepRef("JmDaemon::trackerThread");
    r.record = nullptr;
}

void TrackerPool::work() {
    for (;;) {
        Run r;
        {
            std::lock_guard<std::mutex> g(m_);
            // The empty test and the decrement share one lock hold: a submit either queues its run
            // before the test, and it is taken here, or sees the lowered count and may start a new
            // worker.
            if (waiting_.empty() || stopping_) {
                running_--;
                return;
            }
            r = std::move(waiting_.front());
            waiting_.pop_front();
        }
        Thread::nextTurn();
        runOne(r);
        release(r);
    }
}

void TrackerPool::mailInstead(Run &r, const char *why) {
    dprintfx(D_ALWAYS, 0, "invokeTracker: cannot start program %s for %s: %s.%s\n", r.path.c_str(),
             r.step_id.c_str(), why, r.mail ? " The owner is mailed instead." : "");
    if (!r.mail || !r.record) return;
    ScheddStep *ss = r.record;
    // This runs on a worker thread, so the step may have changed since the run was queued; its
    // flags are tested and the mail sent under the step's lock.
    ss->stepLock().lock();
    Step *s = ss->step();
    if (s && !(ss->flags & ScheddStep::REMOVING) && !s->isNQS()) daemon_.sendMail(ss, r.kind, r.state);
    ss->stepLock().unlock();
}

// False means either that the deadline passed or that the pool is stopping; the caller tells them
// apart by stopping_. The caller must not hold m_.
bool TrackerPool::waitEnd(bool &ended, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_until(lk, deadline, [&] { return ended || stopping_; });
    return ended;
}

void TrackerPool::runOne(Run &r) {
    if (r.user.empty()) {
        mailInstead(r, "the job has no owner");
        return;
    }
    int err[2];
    // Close-on-exec keeps programs started by other workers from inheriting the write end, which
    // would hold off end-of-file here.
    if (pipe2(err, O_CLOEXEC) != 0) {
        mailInstead(r, strerror(errno));
        return;
    }
    int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    // The pointers lead into r, which must stay unchanged until the spawn. The tracker's arguments
    // go as one string, not split into words.
    char *argv[] = {r.path.data(),       r.step_id.data(), r.args.data(),
                    r.state_name.data(), r.code.data(),    nullptr};
    int fds[3] = {nul, nul, err[1]};
    bool ended = false;
    TrackerProcess p(m_, cv_, ended);
    int timeout = timeoutSeconds();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    int pid =
        Process::spawnUser(&p, nullptr, fds, r.user.c_str(), ZV_PENV_LOGIN | ZV_PENV_CLOSE, nullptr, argv);
    // Saved before the close() calls below, which may overwrite errno.
    int start_errno = pid < 0 ? (p.execErrno() ? p.execErrno() : errno) : 0;
    // While this process held the write end, the read loop would never see end-of-file.
    close(err[1]);
    if (nul >= 0) close(nul);
    if (pid < 0) {
        close(err[0]);
        mailInstead(r, strerror(start_errno));
        return;
    }
    {
        // A stop() that comes between the spawn and this insert misses the group, but the loop
        // below sees stop_fd_ and the group is killed further down.
        std::lock_guard<std::mutex> g(m_);
        groups_.insert(pid);
    }
    dprintfx(D_SCHEDD, 0, "invokeTracker: invoked program %s for %s with state %s and completion code %s.\n",
             r.path.c_str(), r.step_id.c_str(), r.state_name.c_str(), r.code.c_str());

    // Its standard error, in pieces, until it closes it or its time is up.
    bool late = false;
    size_t logged = 0;
    bool headed = false, cut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        struct pollfd pf[2] = {{err[0], POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        // One poll lasts at most 60 seconds; a poll that times out goes round again and the time
        // left is worked out afresh.
        int n = poll(pf, stop_fd_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (stop_fd_ >= 0 && (pf[1].revents & POLLIN))) break;
        if (n == 0) continue;
        char buf[PIECE + 1];
        ssize_t got = read(err[0], buf, PIECE);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Past the limit the pipe is still drained, or the program would block on a full pipe.
        if (logged >= LOGGED_LIMIT) {
            if (!cut) {
                dprintfx(D_ALWAYS, 0, "invokeTracker: further output of program %s for %s is not logged.\n",
                         r.path.c_str(), r.step_id.c_str());
                cut = true;
            }
            continue;
        }
        // With full pieces, 496 make 65472 bytes, so the 497th is cut to the remaining 64.
        size_t take = std::min(static_cast<size_t>(got), LOGGED_LIMIT - logged);
        logged += take;
        for (size_t i = 0; i < take; i++) {
            unsigned char c = static_cast<unsigned char>(buf[i]);
            // Newlines and tabs are replaced too, and a zero byte, which would otherwise end the
            // %s early.
            if (c < 0x20 || c == 0x7f) buf[i] = '?';
        }
        buf[take] = 0;
        if (!headed) {
            dprintfx(D_ALWAYS, 0, "Output from monitor program:\n");
            headed = true;
        }
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "\t%s\n", buf);
    }
    close(err[0]);

    // Closing standard error is not ending, so the program gets the rest of its time here. A stop
    // also makes late true, and the branch below picks SIGKILL without the grace period.
    if (!late && !waitEnd(ended, deadline)) late = true;
    if (late) {
        bool stopping;
        {
            std::lock_guard<std::mutex> g(m_);
            stopping = stopping_;
        }
        if (!ended && stopping) {
            kill(-pid, SIGKILL);
        } else if (!ended) {
            dprintfx(
                D_ALWAYS, 0,
                "invokeTracker: program %s for %s ran past TRACKER_TIMEOUT (%d seconds); its process group "
                "%d is sent SIGTERM.\n",
                r.path.c_str(), r.step_id.c_str(), timeout, pid);
            // The negative number addresses the whole group, whose id is the pid because of
            // setpgid() in initialize().
            kill(-pid, SIGTERM);
            if (!waitEnd(ended, std::chrono::steady_clock::now() + std::chrono::seconds(KILL_GRACE))) {
                dprintfx(D_ALWAYS, 0,
                         "invokeTracker: program %s for %s did not end; its process group %d is sent "
                         "SIGKILL.\n",
                         r.path.c_str(), r.step_id.c_str(), pid);
                kill(-pid, SIGKILL);
            }
        }
    }
    p.wait();
    {
        std::lock_guard<std::mutex> g(m_);
        // Removed once the process is over, so that a later stop() does not signal a group number
        // that has been reused.
        groups_.erase(pid);
    }
}

// The step must be loaded, since s is not tested. All strings are copied, so the worker need not
// read the step to run the program. Without a job or credential the user stays empty, and runOne()
// turns to mailInstead().
void JmDaemon::invokeTracker(ScheddStep *ss, int state, int kind) {
    Step *s = ss->step();
    Job *job = ss->job();
    TrackerPool::Run r;
    r.kind = kind;
    r.state = state;
    r.mail = state != Step::STATE_RUNNING;
    r.path = s->tracker.c_str();
    r.args = s->trackerArgs.c_str();
    r.step_id = ss->id().c_str();
    r.state_name = Step::stateName(state);
    r.code = std::to_string(s->completion_code);
    if (job && job->credential) r.user = job->credential->uname.c_str();
    // This reference travels with the run, and whoever finishes or drops the run gives it back.
    ss->get_stepRef("JmDaemon::invokeTracker");
    r.record = ss;
    auto start = [this](TrackerPool::Run run) {
        std::shared_ptr<TrackerPool> pool;
        {
            std::lock_guard<std::mutex> g(trackers_m_);
            if (!trackers_) trackers_ = std::make_shared<TrackerPool>(*this);
            pool = trackers_;
        }
        pool->submit(std::move(run));
    };
    // When keep() returns true, the callback owns the reference: it submits the run or, if told
    // not to send, only releases it.
    if (NoticeHold::keep([start, r](bool send) {
            if (send)
                start(r);
            else
                r.record->rel_stepRef("JmDaemon::invokeTracker");
        }))
        return;
    start(std::move(r));
}

void JmDaemon::stopTrackers() {
    std::shared_ptr<TrackerPool> pool;
    {
        std::lock_guard<std::mutex> g(trackers_m_);
        // The stopped pool stays in trackers_, so a later invokeTracker() reaches it and its run
        // is released unstarted rather than going to a new pool.
        pool = trackers_;
    }
    if (pool) pool->stop();
}
