/*
 * Keeps the armed timers in a queue ordered by expiry in microseconds, watched by one detached
 * thread that the first arming starts. The service mutex guards the queue together with the
 * timers' state and times. At the earliest expiry the thread takes the entry out, marks the timer
 * expired and posts its event with the mutex released. Meanwhile firing_ names that timer, and
 * cancel, which the destructor calls too, waits for it to clear.
 */
#include "thread/Timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "thread/Thread.h"
#include "thread/WorkHold.h"
#include "thread/ZvClock.h"

struct timeval Timer::tod = {0, 0};
struct timeval Timer::window_time = {0, 0};
struct timeval *Timer::select_timer = nullptr;

namespace {
thread_local bool t_is_service = false;
}

// The one thread that watches every armed timer and posts each one's event when its time comes. It
// lives as long as the process.
class TimerService {
public:
    static TimerService &instance() {
        static TimerService *svc = new TimerService;  // never destroyed: timers may fire during exit
        return *svc;
    }

    std::mutex m;

    void arm_locked(Timer *t, long long expiry) {
        // The old entry is looked up by expiry_us_, so it has to go before that field is
        // overwritten.
        unarm_locked(t);
        t->expiry_us_ = expiry;
        t->state_ = Timer::TIMER_ARMED;
        queue_.emplace(expiry, t);
        if (!started_) {
            started_ = true;
            std::thread(&TimerService::run, this).detach();
        }
        // The new expiry may be earlier than the one the service sleeps towards. Cancelling
        // threads wait on the same condition, so waking just one could miss the service.
        cv_.notify_all();
    }

    // Leaves state_ as it is: the caller sets the next state under the same lock.
    void unarm_locked(Timer *t) {
        if (t->state_ != Timer::TIMER_ARMED) return;
        // Timers can share an expiry, so the pointer picks the right entry among equal keys.
        auto range = queue_.equal_range(t->expiry_us_);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == t) {
                queue_.erase(it);
                break;
            }
    }

    // Waits until the service is not posting t's event (unless the caller is that post itself).
    void wait_not_firing(std::unique_lock<std::mutex> &lk, Timer *t) {
        // Posts run on this thread, so waiting here for firing_ to clear would never end.
        if (t_is_service) return;
        cv_.wait(lk, [this, t] { return firing_ != t; });
    }

private:
    void run() {
        t_is_service = true;
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            if (queue_.empty()) {
                cv_.wait(lk);
                continue;
            }
            auto first = queue_.begin();
            if (ZvClock::microseconds() < first->first) {
                ZvClock::wait_until(lk, cv_, first->first);
                // The wait may end early because the queue changed, so the head is read afresh.
                continue;
            }
            Timer *t = first->second;
            queue_.erase(first);
            // Set before the post, so that an event which re-arms its own timer does not have the
            // new state overwritten.
            t->state_ = Timer::TIMER_EXPIRED;
            SynchronizationEvent *ev = t->event_;
            firing_ = t;
            // The post may call timer methods, which lock this mutex. From here on t is only
            // compared, not followed, since the post may destroy the timer.
            lk.unlock();
            if (ev) {
                WorkHold hold;  // what a post does is a piece of work like any other
                ev->post_ready();
            }
            lk.lock();
            firing_ = nullptr;
            cv_.notify_all();
        }
    }

    std::condition_variable cv_;
    std::multimap<long long, Timer *> queue_;
    Timer *firing_ = nullptr;
    bool started_ = false;
};

Timer::Timer() = default;

Timer::Timer(SynchronizationEvent *event) : event_(event) {}

Timer::~Timer() { cancel(); }

int Timer::enable(int ms) { return enable(ms, nullptr); }

int Timer::enable(int ms, SynchronizationEvent *event) {
    TimerService &svc = TimerService::instance();
    std::unique_lock<std::mutex> lk(svc.m);
    if (event) event_ = event;
    if (!event_) return -1;
    // The event given is already stored by now, and an earlier arming keeps running.
    if (ms <= 0) return 0;
    // Widened before multiplying: 3000000 ms is 3000000000 microseconds, too large for a 32-bit
    // int.
    svc.arm_locked(this, ZvClock::microseconds() + static_cast<long long>(ms) * 1000);
    return 1;
}

void Timer::cancel() {
    TimerService &svc = TimerService::instance();
    std::unique_lock<std::mutex> lk(svc.m);
    svc.unarm_locked(this);
    svc.wait_not_firing(lk, this);
    state_ = TIMER_IDLE;
}

int Timer::suspend(struct timeval &left) {
    TimerService &svc = TimerService::instance();
    std::unique_lock<std::mutex> lk(svc.m);
    int was = state_;
    if (state_ == TIMER_ARMED) {
        svc.unarm_locked(this);
        long long l = expiry_us_ - ZvClock::microseconds();
        // An expiry that has passed but is not yet posted counts as 0 left, so resume makes it due
        // at once.
        left_us_ = l > 0 ? l : 0;
        state_ = TIMER_SUSPENDED;
    }
    long long l = state_ == TIMER_SUSPENDED ? left_us_ : 0;
    // With 2500000 microseconds left this gives 2 seconds and 500000 microseconds.
    left.tv_sec = static_cast<time_t>(l / 1000000);
    left.tv_usec = static_cast<suseconds_t>(l % 1000000);
    return was;
}

int Timer::resume() {
    TimerService &svc = TimerService::instance();
    std::unique_lock<std::mutex> lk(svc.m);
    int was = state_;
    if (state_ == TIMER_SUSPENDED) svc.arm_locked(this, ZvClock::microseconds() + left_us_);
    return was;
}

int Timer::adjust(int seconds) {
    TimerService &svc = TimerService::instance();
    std::unique_lock<std::mutex> lk(svc.m);
    long long delta = static_cast<long long>(seconds) * 1000000;
    if (state_ == TIMER_ARMED) {
        // Queued anew because the expiry is the queue's key; a result in the past is posted at
        // once.
        svc.arm_locked(this, expiry_us_ + delta);
    } else if (state_ == TIMER_SUSPENDED) {
        left_us_ += delta;
        if (left_us_ < 0) left_us_ = 0;
    }
    return state_;
}

int Timer::remaining() const {
    TimerService &svc = TimerService::instance();
    std::unique_lock<std::mutex> lk(svc.m);
    long long l = 0;
    if (state_ == TIMER_ARMED)
        l = expiry_us_ - ZvClock::microseconds();
    else if (state_ == TIMER_SUSPENDED)
        l = left_us_;
    if (l <= 0) return 0;
    // Rounds up: 2000001 microseconds give 3, exactly 2000000 give 2.
    long long s = (l + 999999) / 1000000;  // a part of a second left still counts
    return s > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(s);
}

int Timer::state() const {
    TimerService &svc = TimerService::instance();
    std::unique_lock<std::mutex> lk(svc.m);
    return state_;
}

void Timer::selectDelay(int ms) {
    bool had = Thread::hasControl();
    // Other threads can take the run lock during the sleep; it is taken back only if the caller
    // held it.
    if (had) Thread::loseControl();
    ZvClock::sleep_ms(ms);
    if (had) Thread::gainControl();
}
