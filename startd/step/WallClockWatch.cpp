/*
 * Times the wall-clock limits of the node's steps on a single thread and reports those that run
 * out. Callers arm, pause, resume, adjust or cancel limits under one mutex and wake the thread,
 * which sleeps until the earliest due time. A limit that is neither paused nor expired has an
 * entry in due_, and its dueUs must match that entry. For the node's own watch, an expiry becomes
 * a LimitReport queued to the central manager, retried while the step is still here.
 */
#include "startd/step/WallClockWatch.h"

#include <vector>

#include "fwork/StepLimitOutboundTransaction.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

namespace {
// Half the positive range of a long long; stored due times and times left are clamped to it.
constexpr long long MAX_US = 1LL << 62;

long long clampUs(long long ms) {
    if (ms <= 0) return 0;
    // The bound is tested before the multiplication, so the product cannot overflow.
    if (ms >= MAX_US / 1000) return MAX_US;
    return ms * 1000;
}

// Keeps the sum within 0 to MAX_US. On overflow the sign of b tells the direction; a plain result
// below zero, such as 5 + -8, becomes 0.
long long addClamped(long long a, long long b) {
    long long r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? MAX_US : 0;
    return r < 0 ? 0 : (r > MAX_US ? MAX_US : r);
}

// The node's report of a limit to the central manager. It is delivered only when the manager has
// taken it for the step (its order follows); a manager that does not hold the step (one just
// restarted, its job queue daemons' jobs still to come) has it sent again, as long as this node
// holds the step. The soft limit is marked reported in the step's status file once delivered, never
// before: a daemon that dies with the report still queued reports it again from the rebuilt step,
// and the tasks' signal, which only the manager's order sends, has a mark of its own.
class LimitReport : public StepLimitOutboundTransaction {
public:
    using StepLimitOutboundTransaction::StepLimitOutboundTransaction;
    int do_command() override {
        int r = StepLimitOutboundTransaction::do_command();
        if (r != 1) return r;
        int got = ack();
        if (got == ACK_REFUSED) {
            refused_ = true;
            dprintfc(D_ALWAYS,
                     "Step %s: the central manager refused the report of its %s wall-clock limit: this node "
                     "does not act for the step there.\n",
                     stepId().c_str(), kindName());
            // A zero status marks the report as undelivered even though the exchange itself
            // worked; refused_ then makes reInit give up.
            status_ = 0;
            return status_;
        }
        if (got != ACK_TAKEN) {
            if (!told_)
                dprintfc(D_ALWAYS,
                         "Step %s: the central manager does not hold the step%s; the report of its %s "
                         "wall-clock limit is sent again.\n",
                         stepId().c_str(), got == ACK_NOT_READY ? " yet (not ready)" : "", kindName());
            told_ = true;
            status_ = 0;
            return status_;
        }
        if (told_)
            dprintfc(D_ALWAYS, "Step %s: the central manager took the report of its %s wall-clock limit.\n",
                     stepId().c_str(), kindName());
        // Only the soft limit has a mark to keep, so a delivered hard report ends here.
        if (limitKind() != SOFT_WALL_CLOCK) return r;
        Startd *d = Startd::theStartd;
        if (StartdStep *s = d ? d->starterTable.getEntry(stepId()) : nullptr) {
            s->writeLock(__PRETTY_FUNCTION__);
            if (s->keepSoftFired(StartdStep::SOFT_WALL_CLOCK_FIRED))
                dprintfc(D_ALWAYS,
                         "Step %s: the central manager has the report of its soft wall-clock limit; it is "
                         "kept.\n",
                         stepId().c_str());
            s->unlock(__PRETTY_FUNCTION__);
            s->relRef(__PRETTY_FUNCTION__);
        }
        return r;
    }
    // Tried again until delivered, while this node holds the step; a refusal is final.
    int reInit(int) override {
        if (refused_) return 0;
        Startd *d = Startd::theStartd;
        if (!d || d->shuttingDown) return 0;
        StartdStep *s = d->starterTable.getEntry(stepId());
        if (!s) {
            dprintfc(D_ALWAYS,
                     "Step %s: no longer on this node; its %s wall-clock limit report is dropped.\n",
                     stepId().c_str(), kindName());
            return 0;
        }
        // The entry was needed only to learn that the step is still here, so its reference goes
        // back at once.
        s->relRef(__PRETTY_FUNCTION__);
        return 1;
    }

private:
    const char *kindName() const { return limitKind() == SOFT_WALL_CLOCK ? "soft" : "hard"; }
    bool told_ = false;     // the manager was reached but did not take it
    bool refused_ = false;  // the queue's thread alone reads and writes these
};

const char *limitName(int kind) {
    return kind == WallClockWatch::SOFT   ? "WALL_CLOCK_LIMIT_SOFT"
           : kind == WallClockWatch::HARD ? "WALL_CLOCK_LIMIT_HARD"
                                          : "Unknown";
}
}  // namespace

WallClockWatch::WallClockWatch(Expiry onExpiry) : onExpiry_(std::move(onExpiry)) {}

// The thread uses this object's members, so destruction waits until run() has cleared running_.
// The expiry handler must not destroy its own watch: it runs on that thread and would wait for
// itself.
WallClockWatch::~WallClockWatch() {
    std::unique_lock<std::mutex> lk(m_);
    ending_ = true;
    cv_.notify_all();
    ended_.wait(lk, [this] { return !running_; });
}

WallClockWatch &WallClockWatch::node() {
    // Never destroyed: its thread may wait past the end of main.
    static WallClockWatch *w = new WallClockWatch([](const string &step, int kind) {
        Startd *d = Startd::theStartd;
        if (!d || d->shuttingDown) return;
        // A soft limit whose report reached the manager before a restart is not reported again.
        if (kind == WallClockWatch::SOFT) {
            if (StartdStep *s = d->starterTable.getEntry(step)) {
                s->writeLock(__PRETTY_FUNCTION__);
                bool reported = s->softFiredBefore(StartdStep::SOFT_WALL_CLOCK_FIRED);
                s->unlock(__PRETTY_FUNCTION__);
                s->relRef(__PRETTY_FUNCTION__);
                if (reported) return;
            }
        }
        d->queueNegotiator(new LimitReport(kind, step));
        dprintfc(D_ALWAYS, "%s: %s exceeded for step %s\n",
                 "static void StartdStep::waitForWallClock(int, char**)", limitName(kind), step.c_str());
    });
    return *w;
}

// Called with m_ held. running_ is set before the thread exists so that a destructor running early
// still waits for it. If the start fails both flags are cleared, and the next arm tries again
// while the limits already stored stay.
void WallClockWatch::startLocked() {
    if (started_) return;
    started_ = true;
    running_ = true;
    int rc = Thread::start([this] { run(); }, "StartdStep::waitForWallClock");
    if (rc < 0) {
        dprintfc(D_ALWAYS, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
                 "StartdStep::setupWallClock", Thread::active_thread_count(), "thread start failed");
        started_ = false;
        running_ = false;
    }
}

bool WallClockWatch::arm(const string &step, int kind, long long leftMs, bool paused) {
    std::lock_guard<std::mutex> g(m_);
    Key k(step.c_str(), kind);
    // An expired limit still counts as present, so it cannot be armed again until cancel removes
    // it.
    if (limits_.count(k)) return false;
    Limit &l = limits_[k];
    l.paused = paused;
    if (paused)
        l.leftUs = clampUs(leftMs);
    else {
        // With the clock at 5,000,000 us and 90,000 ms to run, the limit is due at 95,000,000 us;
        // armed paused, it would store 90,000,000 us as time left.
        l.dueUs = addClamped(ZvClock::microseconds(), clampUs(leftMs));
        queueLocked(k, l);
    }
    dprintfc(D_FULLDEBUG, "%s: Waiting on %s limit\n",
             "static void StartdStep::waitForWallClock(int, char**)", kind == SOFT ? "soft" : "hard");
    startLocked();
    cv_.notify_all();
    return true;
}

// Turns the due time into time left. A limit due at 95 s and paused at 35 s keeps 60 s; resumed at
// 100 s, it is due at 160 s. One already overdue but not yet marked expired keeps 0 and runs out
// once resumed.
void WallClockWatch::pause(const string &step) {
    std::lock_guard<std::mutex> g(m_);
    long long now = ZvClock::microseconds();
    for (auto &e : limits_) {
        Limit &l = e.second;
        if (e.first.first != step.c_str() || l.expired || l.paused) continue;
        l.leftUs = l.dueUs > now ? l.dueUs - now : 0;
        // The entry in due_ is found by dueUs, so that value must still be the one it was queued
        // with.
        unqueueLocked(e.first, l);
        l.paused = true;
    }
    cv_.notify_all();
}

void WallClockWatch::resume(const string &step) {
    std::lock_guard<std::mutex> g(m_);
    long long now = ZvClock::microseconds();
    for (auto &e : limits_) {
        Limit &l = e.second;
        if (e.first.first != step.c_str() || l.expired || !l.paused) continue;
        l.dueUs = addClamped(now, l.leftUs);
        l.paused = false;
        queueLocked(e.first, l);
    }
    cv_.notify_all();
}

int WallClockWatch::adjust(const string &step, int kind, long long seconds) {
    std::lock_guard<std::mutex> g(m_);
    auto it = limits_.find(Key(step.c_str(), kind));
    if (it == limits_.end()) return NONE;
    Limit &l = it->second;
    if (l.expired) return EXPIRED;
    // The range is checked in seconds before multiplying, so a huge value in either direction is
    // clamped and cannot overflow.
    long long incUs =
        seconds >= MAX_US / 1000000 ? MAX_US : (seconds <= -MAX_US / 1000000 ? -MAX_US : seconds * 1000000);
    if (l.paused) {
        l.leftUs = addClamped(l.leftUs, incUs);
        return PAUSED;
    }
    // The limit is taken out under its old due time and queued again under the new one. Shortening
    // a limit with 30 s left by 60 s puts the due time in the past, and the thread expires it when
    // it wakes.
    unqueueLocked(it->first, l);
    l.dueUs = addClamped(l.dueUs, incUs);
    queueLocked(it->first, l);
    cv_.notify_all();
    return ARMED;
}

long long WallClockWatch::remainingMs(const string &step, int kind) const {
    std::lock_guard<std::mutex> g(m_);
    auto it = limits_.find(Key(step.c_str(), kind));
    if (it == limits_.end()) return -1;
    const Limit &l = it->second;
    if (l.expired) return 0;
    if (l.paused) return l.leftUs / 1000;
    long long now = ZvClock::microseconds();
    // Division drops the fraction, so a limit with less than a millisecond left also answers 0.
    return l.dueUs > now ? (l.dueUs - now) / 1000 : 0;
}

int WallClockWatch::state(const string &step, int kind) const {
    std::lock_guard<std::mutex> g(m_);
    auto it = limits_.find(Key(step.c_str(), kind));
    if (it == limits_.end()) return NONE;
    return it->second.expired ? EXPIRED : it->second.paused ? PAUSED : ARMED;
}

void WallClockWatch::cancel(const string &step) {
    std::lock_guard<std::mutex> g(m_);
    for (int kind : {SOFT, HARD}) {
        Key k(step.c_str(), kind);
        auto it = limits_.find(k);
        if (it == limits_.end()) continue;
        // Paused and expired limits have no entry in due_. A running one must leave both
        // containers, because run() would otherwise create a new limit from the leftover key.
        if (!it->second.expired && !it->second.paused) unqueueLocked(k, it->second);
        limits_.erase(it);
        dprintfc(D_FULLDEBUG, "%s: %s timer for step %s is being deleted\n",
                 "static void StartdStep::waitForWallClock(int, char**)", limitName(kind), step.c_str());
    }
    cv_.notify_all();
}

int WallClockWatch::armed() const {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (auto &e : limits_)
        if (!e.second.expired) n++;
    return n;
}

// With start 1000, 50 s of ended stops and a stop going on since 1300, the answer at 1400 is 1300
// - 1000 - 50 = 250; without the current stop it is 350. A start of 0 or one in the future gives
// 0.
long long WallClockWatch::usedSeconds(long long start, long long stoppedSecs, long long since,
                                      long long now) {
    if (start <= 0 || start > now) return 0;
    long long end = since > 0 && since <= now ? since : now;
    long long used = end - start - (stoppedSecs > 0 ? stoppedSecs : 0);
    return used < 0 ? 0 : used;
}

void WallClockWatch::run() {
    std::unique_lock<std::mutex> lk(m_);
    while (!ending_) {
        // The mutex is released around nextTurn so that callers are not held up meanwhile; ending_
        // may change in that time and is read again.
        lk.unlock();
        Thread::nextTurn();
        lk.lock();
        if (ending_) break;
        long long now = ZvClock::microseconds();
        std::vector<Key> due;
        while (!due_.empty() && due_.begin()->first <= now) {
            Key k = due_.begin()->second;
            due_.erase(due_.begin());
            // Marked under the lock before the handler runs, so a limit is handed over once and
            // adjust can no longer extend it.
            limits_[k].expired = true;
            due.push_back(k);
        }
        long long next = due_.empty() ? -1 : due_.begin()->first;
        if (!due.empty()) {
            // The handler runs unlocked on copied keys, so it may call the watch, and a cancel at
            // that moment does not disturb the loop.
            lk.unlock();
            for (auto &k : due) onExpiry_(string(k.first.c_str()), k.second);
            lk.lock();
            // Limits may have changed while the lock was free, so the next due time is worked out
            // afresh before any wait.
            continue;
        }
        // The due time was read under the same hold of the lock that the wait releases, so no
        // change can slip in unnoticed.
        if (next < 0)
            cv_.wait(lk);
        else
            ZvClock::wait_until(lk, cv_, next);
    }
    running_ = false;
    // Notified with the lock still held, so the destructor cannot finish before this thread has
    // let go of it.
    ended_.notify_all();
}
