/*
 * Runs a repeating action on a thread of its own. Timer expiry and wakeup() both post wake_; run()
 * waits for that post, takes synch_, arms the next period and calls IntervalAction() with synch_
 * still held. wait_till_inactive() shuts actions out by taking the same synch_ and keeping it,
 * with inactive_hold_ as the mark of that hold. Changes to interval_, quit_ and inactive_hold_ are
 * made under guard_.
 */
#include "thread/IntervalTimer.h"

#include "log/dprintf.h"
#include "log/zvexcept.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "thread/WorkHold.h"

namespace {
const char *const SYNCH_NAME = "interval timer synch";
}

IntervalTimer::Action::~Action() = default;

IntervalTimer::IntervalTimer() : guard_(1, 0), timer_(&wake_), synch_(1, 0) {}

IntervalTimer::IntervalTimer(Action *owned) : IntervalTimer() { action_ = owned; }

IntervalTimer::~IntervalTimer() {
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
        ZVEXCEPT("An interval timer was destroyed by its own action");
    update_interval(0);
    wait_till_inactive();
    // A running action may still be inside action_->run(), so the object is deleted only after the
    // wait above.
    if (action_) {
        delete action_;
        action_ = nullptr;
    }
    guard_.p();
    quit_ = true;
    inactive_hold_ = false;
    guard_.v();
    LockTrace::trace_release("virtual IntervalTimer::~IntervalTimer()", SYNCH_NAME, synch_);
    synch_.v();
    // The thread may be waiting for the synch lock or for the next wake-up: either way it now sees
    // quit_ and ends, before the synch lock is destroyed.
    wake_.post_ready();
    if (thread_.joinable()) thread_.join();
    timer_.cancel();
}

void IntervalTimer::post_ready() {
    guard_.p();
    bool held = inactive_hold_;
    // Clearing the mark under the guard lets one caller alone release the hold; a second v() could
    // end the hold of an action that has just started.
    inactive_hold_ = false;
    guard_.v();
    if (!held) return;
    LockTrace::trace_release("virtual void IntervalTimer::post_ready()", SYNCH_NAME, synch_);
    synch_.v();
}

// Called with the guard held, so two callers cannot both start a thread. A timer that never gets a
// period or a wakeup() has none.
void IntervalTimer::ensure_thread() {
    if (!thread_.joinable() && !quit_) thread_ = std::thread(&IntervalTimer::run, this);
}

// The guard held.
void IntervalTimer::release_inactive_hold() {
    if (!inactive_hold_) return;
    inactive_hold_ = false;
    synch_.v();
}

void IntervalTimer::update_interval(int ms) {
    if (ms < 0) ms = 0;
    guard_.p();
    // With 5000 ms set and the timer armed, another 5000 returns here and the running period keeps
    // its expiry. After wait_till_inactive() the same 5000 goes on, to release the hold and arm
    // the timer again.
    if (ms == interval_ && !inactive_hold_ && (ms == 0 || timer_.state() == Timer::TIMER_ARMED)) {
        guard_.v();
        return;
    }
    interval_ = ms;
    if (ms == 0) {
        timer_.cancel();
    } else if (!quit_) {
        ensure_thread();
        release_inactive_hold();
        timer_.enable(ms);
    }
    guard_.v();
}

int IntervalTimer::interval() const { return interval_; }

void IntervalTimer::IntervalAction() {
    if (action_) action_->run();
}

void IntervalTimer::wait_till_inactive() {
    // The action runs with synch_ held by this thread, so taking it here would block forever.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        dprintfx(D_ALWAYS, 0,
                 "IntervalTimer::wait_till_inactive called from the timer's own action; not waiting\n");
        return;
    }
    guard_.p();
    bool held = inactive_hold_;
    guard_.v();
    if (held) return;
    synch_.p();
    guard_.p();
    if (inactive_hold_) {
        guard_.v();
        synch_.v();
        return;
    }
    inactive_hold_ = true;
    guard_.v();
}

void IntervalTimer::wakeup() {
    guard_.p();
    if (quit_) {
        guard_.v();
        return;
    }
    ensure_thread();
    release_inactive_hold();
    guard_.v();
    wake_.post_ready();
}

void IntervalTimer::action(Action *owned) {
    guard_.p();
    Action *old = action_;
    action_ = owned;
    guard_.v();
    if (old && old != owned) delete old;
}

void IntervalTimer::run() {
    for (;;) {
        wake_.wait();
        // Cleared before the action runs: a wake-up that comes during the action stays pending and
        // causes one more run, however many were posted.
        wake_.rearm();
        guard_.p();
        bool quit = quit_;
        guard_.v();
        if (quit) break;
        synch_.p();
        guard_.p();
        // The destructor may have set quit_ while this thread waited for synch_, so it is read
        // again.
        quit = quit_;
        // The next period counts from this run's start, unless a wake-up came before it was due.
        if (!quit && interval_ > 0 && timer_.state() != Timer::TIMER_ARMED) timer_.enable(interval_);
        guard_.v();
        if (quit) {
            synch_.v();
            break;
        }
        bool take = lock_needed() != 0;
        bool had = Thread::hasControl();
        if (take) Thread::gainControl();
        {
            WorkHold hold;  // each action reads the configuration of its own moment
            IntervalAction();
        }
        if (take && !had) Thread::loseControl();
        synch_.v();
    }
}
