/*
 * Checks when interval timers run their action, and how they stop, on a clock that moves only
 * through advance_ms. Actions run on another thread than the test's, so what they share with a
 * test is atomic, and a test waits for a count with eventually() before it goes on. Timers that
 * override IntervalAction stop themselves in their own destructor, while those built around an
 * Action object leave this to the base class.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "thread/IntervalTimer.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"
#include "thread_test_support.h"

using zvtest::DrivenClockTest;
using zvtest::eventually;
using zvtest::settle;
using zvtest::TestLog;

namespace {

class CountingTimer : public IntervalTimer {
public:
    std::atomic<int> runs{0};
    // Once this destructor is done, runs and the IntervalAction override are gone, so the period
    // is stopped and any run in progress is waited for here, not in the base destructor.
    ~CountingTimer() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override { runs++; }
};

// An action that blocks until told to finish, so a test can hold it in the middle of a run.
class BlockingTimer : public IntervalTimer {
public:
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    // A derived timer stops itself first, while its action may still use its members.
    ~BlockingTimer() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override {
        started++;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Reports through pointers to flags that the test owns, because the timer deletes the action and
// the test reads the flags afterwards.
class FlagAction : public IntervalTimer::Action {
public:
    explicit FlagAction(std::atomic<int> *runs, std::atomic<bool> *deleted)
        : runs_(runs), deleted_(deleted) {}
    ~FlagAction() override { *deleted_ = true; }
    void run() override { (*runs_)++; }

private:
    std::atomic<int> *runs_;
    std::atomic<bool> *deleted_;
};

}  // namespace

class IntervalTimerTest : public DrivenClockTest {};

TEST_F(IntervalTimerTest, RunsOncePerPeriodAndStopsAtZero) {
    CountingTimer t;
    t.update_interval(1000);
    settle();
    EXPECT_EQ(t.runs.load(), 0);
    for (int i = 1; i <= 3; ++i) {
        // The clock moves one period at a time and each run is waited for before the next step, so
        // exactly one period falls due per turn.
        ZvClock::advance_ms(1000);
        EXPECT_TRUE(eventually([&] { return t.runs.load() == i; })) << "period " << i;
    }
    t.update_interval(0);
    EXPECT_EQ(t.interval(), 0);
    // Five of the old periods go by; a timer that was still running would raise the count above 3.
    ZvClock::advance_ms(5000);
    settle();
    EXPECT_EQ(t.runs.load(), 3);
}

TEST_F(IntervalTimerTest, NewPeriodCountsFromNow) {
    CountingTimer t;
    t.update_interval(10000);
    ZvClock::advance_ms(9000);
    // Set at 9000, so the first run is due at 9000 + 2000 = 11000. At 10500 the old expiry of
    // 10000 has already passed without a run, and the last 500 ms bring the new one.
    t.update_interval(2000);
    ZvClock::advance_ms(1500);
    settle();
    EXPECT_EQ(t.runs.load(), 0);
    ZvClock::advance_ms(500);
    EXPECT_TRUE(eventually([&] { return t.runs.load() == 1; }));
}

TEST_F(IntervalTimerTest, WakeupRunsAtOnceWithoutAPeriod) {
    CountingTimer t;
    t.wakeup();
    EXPECT_TRUE(eventually([&] { return t.runs.load() == 1; }));
    // Gives a wrongly repeated run time to show up: with no period set, one wake-up means one run.
    settle();
    EXPECT_EQ(t.runs.load(), 1);
}

TEST_F(IntervalTimerTest, OwnedActionRunsAndIsDeletedWithTheTimer) {
    std::atomic<int> runs{0};
    std::atomic<bool> deleted{false};
    {
        // The timer takes ownership of the action and deletes it at the end of this block, so runs
        // and deleted are declared outside it.
        IntervalTimer t(new FlagAction(&runs, &deleted));
        t.update_interval(100);
        ZvClock::advance_ms(100);
        EXPECT_TRUE(eventually([&] { return runs.load() == 1; }));
    }
    EXPECT_TRUE(deleted.load());
}

TEST_F(IntervalTimerTest, WaitTillInactiveWaitsForARunningAction) {
    BlockingTimer t;
    t.wakeup();
    ASSERT_TRUE(eventually([&] { return t.started.load() == 1; }));
    std::atomic<bool> returned{false};
    // The stop is made from a second thread because it blocks until the action ends, and the
    // action ends only when this thread sets release.
    std::thread w([&] {
        t.update_interval(0);
        t.wait_till_inactive();
        returned = true;
    });
    settle();
    EXPECT_FALSE(returned);
    // release stays true from here on, so the wait in the timer's own destructor cannot hang on
    // the action.
    t.release = true;
    EXPECT_TRUE(eventually([&] { return returned.load(); }));
    w.join();
    // Held inactive: a wake-up now would have to release it first, and the period stays stopped.
    ZvClock::advance_ms(100000);
    settle();
    EXPECT_EQ(t.started.load(), 1);
}

TEST_F(IntervalTimerTest, DestructorWaitsForTheRunningActionAndTracesTheRelease) {
    // An owned action, so the action outlives every derived part while the base tears down.
    class Blocking : public IntervalTimer::Action {
    public:
        // All four flags belong to the test and not to the action, since they are read after the
        // timer has deleted it.
        std::atomic<int> *started;
        std::atomic<bool> *release;
        std::atomic<bool> *finished;
        std::atomic<bool> *deleted;
        ~Blocking() override {
            // Deleted only after the run has ended.
            EXPECT_TRUE(finished->load());
            *deleted = true;
        }
        void run() override {
            (*started)++;
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            *finished = true;
        }
    };
    // D_LOCKING is switched on so that the lock trace of the destructor reaches the captured log.
    TestLog log(D_ALWAYS | D_LOCKING);
    std::atomic<int> started{0};
    std::atomic<bool> release{false}, finished{false}, deleted{false};
    auto *a = new Blocking;
    a->started = &started;
    a->release = &release;
    a->finished = &finished;
    a->deleted = &deleted;
    auto *t = new IntervalTimer(a);
    t->update_interval(1000);
    ZvClock::advance_ms(1000);
    ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
    std::atomic<bool> destroyed{false};
    // The delete blocks until the running action returns, so it needs a thread of its own while
    // this one checks that it waits and then releases the action.
    std::thread d([&] {
        delete t;
        destroyed = true;
    });
    settle();
    EXPECT_FALSE(destroyed) << "the destructor did not wait for the action";
    release = true;
    EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
    d.join();
    EXPECT_TRUE(deleted.load());
    // The text is matched in full, with the signature, the lock state and the count of shared
    // locks, so any change to the trace's wording has to be made here as well. One line is
    // expected, as the destructor releases the lock once.
    auto lines = log.matching(
        "LOCK: (virtual IntervalTimer::~IntervalTimer()) Releasing lock on interval timer synch.  state = "
        "Locked Exclusive, 0 "
        "shared locks\n");
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(IntervalTimerTest, ActionMayChangeItsOwnPeriod) {
    class Stretching : public IntervalTimer {
    public:
        std::atomic<int> runs{0};
        ~Stretching() override {
            update_interval(0);
            wait_till_inactive();
        }
        void IntervalAction() override {
            // Called from inside the action, so update_interval must not wait for the running
            // action to end: it would wait for itself.
            if (++runs == 2) update_interval(5000);
        }
    } t;
    t.update_interval(1000);
    ZvClock::advance_ms(1000);
    ASSERT_TRUE(eventually([&] { return t.runs.load() == 1; }));
    ZvClock::advance_ms(1000);
    ASSERT_TRUE(eventually([&] { return t.runs.load() == 2; }));
    // The second run came at 2000, so with the new period the third is due at 7000. At 6000
    // nothing has run, though the old period would have brought a run at 3000.
    ZvClock::advance_ms(4000);
    settle();
    EXPECT_EQ(t.runs.load(), 2);
    ZvClock::advance_ms(1000);
    EXPECT_TRUE(eventually([&] { return t.runs.load() == 3; }));
    t.update_interval(0);
}

TEST_F(IntervalTimerTest, LockNeededRunsTheActionUnderTheRunLock) {
    class Locked : public IntervalTimer {
    public:
        // -1 means that the action has not run, 0 that it ran without the run lock and 1 that it
        // ran holding it.
        std::atomic<int> with_control{-1};
        ~Locked() override {
            update_interval(0);
            wait_till_inactive();
        }
        // A non-zero answer asks the timer to hold the run lock around the action.
        int lock_needed() override { return 1; }
        void IntervalAction() override { with_control = Thread::hasControl() ? 1 : 0; }
    } locked;
    CountingTimer plain;
    locked.wakeup();
    EXPECT_TRUE(eventually([&] { return locked.with_control.load() == 1; }));
    // The run lock is given back after the action: another thread can take it.
    std::atomic<bool> got{false};
    std::thread o([&] {
        Thread::gainControl();
        got = true;
        Thread::loseControl();
    });
    EXPECT_TRUE(eventually([&] { return got.load(); }));
    o.join();
}

TEST_F(IntervalTimerTest, HeldInactiveUntilThePeriodIsSetAgain) {
    CountingTimer t;
    t.update_interval(1000);
    // The hold outlasts the call: no action is running to wait for, yet the three periods that
    // pass next bring no run.
    t.wait_till_inactive();
    ZvClock::advance_ms(3000);
    settle();
    EXPECT_EQ(t.runs.load(), 0) << "an action ran while held inactive";
    t.update_interval(1000);  // the same period: still ends the hold
    // The clock is not moved before this check, so a run that fell due during the hold comes as
    // soon as the hold ends. The exact count is left open, and before serves as the base for the
    // one further period.
    EXPECT_TRUE(eventually([&] { return t.runs.load() >= 1; }));
    int before = t.runs.load();
    ZvClock::advance_ms(1000);
    EXPECT_TRUE(eventually([&] { return t.runs.load() > before; }));
}
