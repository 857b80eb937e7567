/*
 * Checks that events hand a posted code to their waiters and that timers post their event when the
 * process clock reaches the expiry. The event tests block real threads in wait(), while the timer
 * tests run on the driven clock, so time passes only through advance_ms. That something has not
 * happened is checked after settle(); that it has happened is checked with eventually() or a join.
 * Results start at -100, a value no test posts, so -100 means that wait() has not returned yet.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "thread/Event.h"
#include "thread/Thread.h"
#include "thread/Timer.h"
#include "thread/TimerMgr.h"
#include "thread/ZvClock.h"
#include "thread_test_support.h"

using zvtest::DrivenClockTest;
using zvtest::eventually;
using zvtest::settle;

TEST(Event, WaitReturnsThePostedCodeAndThePostStaysPending) {
    Event e;
    std::atomic<int> got{-100};
    std::thread w([&] { got = e.wait(); });
    settle();
    EXPECT_EQ(got.load(), -100);
    // The check and the post happen under one hold of the event's guard, so another poster that
    // takes the guard cannot get in between them.
    e.guard().p();
    if (!e.posted()) e.do_post(7);
    e.guard().v();
    w.join();
    EXPECT_EQ(got.load(), 7);
    // Still posted: a later wait returns at once with the same code, a second post changes nothing.
    EXPECT_EQ(e.wait(), 7);
    // post_ready posts code 0, so if this second post took effect the next wait would return 0
    // instead of 7.
    e.post_ready();
    EXPECT_EQ(e.wait(), 7);
    // Re-armed: the next wait blocks until the next post.
    e.rearm();
    EXPECT_FALSE(e.posted());
    std::atomic<int> next{-100};
    std::thread w2([&] { next = e.wait(); });
    settle();
    EXPECT_EQ(next.load(), -100);
    e.post_ready();
    w2.join();
    EXPECT_EQ(next.load(), 0);
}

TEST(Event, EveryWaiterWakesWithTheCode) {
    Event e;
    std::vector<std::thread> ws;
    std::atomic<int> sum{0}, woke{0};
    for (int i = 0; i < 4; ++i)
        ws.emplace_back([&] {
            sum += e.wait();
            woke++;
        });
    settle();
    // One post serves all four waiters: each adds 3, which gives 12. A waiter that woke with 0 or
    // -1 would leave the sum short even though woke reached 4.
    e.do_post(3);
    for (auto &t : ws) t.join();
    EXPECT_EQ(woke.load(), 4);
    EXPECT_EQ(sum.load(), 12);
}

TEST(Event, RearmWakesAWaiterWithZero) {
    Event e;
    std::atomic<int> got{-100};
    std::thread w([&] { got = e.wait(); });
    settle();
    e.rearm();  // posts 0 for the waiter, then clears
    w.join();
    EXPECT_EQ(got.load(), 0);
    EXPECT_FALSE(e.posted());
}

TEST(Event, DestroyedUnpostedWakesWaitersWithMinusOne) {
    // On the heap, so that the test can destroy the event at a chosen moment, while two threads
    // are inside wait().
    auto *e = new Event;
    std::atomic<int> a{-100}, b{-100};
    std::thread w1([&] { a = e->wait(); });
    std::thread w2([&] { b = e->wait(); });
    settle();
    delete e;  // returns only once both have left the object
    w1.join();
    w2.join();
    EXPECT_EQ(a.load(), -1);
    EXPECT_EQ(b.load(), -1);
}

TEST(Event, WaitReleasesTheRunLock) {
    Event e;
    std::atomic<bool> other_ran{false};
    std::thread w([&] {
        Thread::gainControl();
        e.wait();
        // wait() takes the run lock back before it returns, so the caller still has to let it go
        // itself.
        EXPECT_TRUE(Thread::hasControl());
        Thread::loseControl();
    });
    settle();
    std::thread o([&] {
        Thread::gainControl();
        other_ran = true;
        Thread::loseControl();
    });
    // The event is posted only after this check, so the second thread can have run only if the
    // waiter gave the run lock up while it was blocked.
    EXPECT_TRUE(eventually([&] { return other_ran.load(); }));
    o.join();
    e.post_ready();
    w.join();
}

// The fixture's clock starts at 1700000000 seconds, which TimerMgrReadsTheProcessClock depends on.
class TimerTest : public DrivenClockTest {};

TEST_F(TimerTest, ExpiresWhenTheDrivenClockPassesAndPostsZero) {
    Event e;
    // The event is declared before its timer here and in the tests below, so the timer is
    // destroyed first and never points at a dead event.
    Timer t(&e);
    ASSERT_EQ(t.enable(5000), 1);
    EXPECT_EQ(t.state(), Timer::TIMER_ARMED);
    // One millisecond short of the 5000 asked for. The next step lands exactly on the expiry,
    // which shows that reaching the moment is enough and it need not be passed.
    ZvClock::advance_ms(4999);
    settle();
    EXPECT_FALSE(e.posted());
    ZvClock::advance_ms(1);
    EXPECT_TRUE(eventually([&] { return e.posted(); }));
    EXPECT_EQ(e.wait(), 0);
    EXPECT_EQ(t.state(), Timer::TIMER_EXPIRED);
}

TEST_F(TimerTest, WaitOnEventEndsAtExpiry) {
    Event e;
    Timer t(&e);
    std::atomic<int> got{-100};
    std::thread w([&] { got = e.wait(); });
    ASSERT_EQ(t.enable(1000), 1);
    settle();
    EXPECT_EQ(got.load(), -100);
    ZvClock::advance_ms(1000);
    w.join();
    EXPECT_EQ(got.load(), 0);
}

TEST_F(TimerTest, EnableAnswersWhenItDoesNotArm) {
    Event e;
    Timer bound(&e);
    // enable answers 0 for a time of zero or less and leaves the timer idle, -1 when there is no
    // event to post, and 1 when it has armed.
    EXPECT_EQ(bound.enable(0), 0);
    EXPECT_EQ(bound.enable(-5), 0);
    EXPECT_EQ(bound.state(), Timer::TIMER_IDLE);
    Timer unbound;
    EXPECT_EQ(unbound.enable(100), -1);
    EXPECT_EQ(unbound.enable(100, &e), 1);
    unbound.cancel();
}

TEST_F(TimerTest, CancelledTimerDoesNotPost) {
    Event e;
    Timer t(&e);
    ASSERT_EQ(t.enable(100), 1);
    t.cancel();
    ZvClock::advance_ms(1000);
    settle();
    EXPECT_FALSE(e.posted());
    EXPECT_EQ(t.state(), Timer::TIMER_IDLE);
}

TEST_F(TimerTest, ReenableMovesTheExpiry) {
    Event e;
    Timer t(&e);
    t.enable(100);
    // The second enable replaces the first expiry rather than adding another. At 5000 the old
    // expiry of 100 is long past and nothing is posted; at 10000 the new one posts.
    t.enable(10000);
    ZvClock::advance_ms(5000);
    settle();
    EXPECT_FALSE(e.posted());
    ZvClock::advance_ms(5000);
    EXPECT_TRUE(eventually([&] { return e.posted(); }));
}

TEST_F(TimerTest, TimersFireInExpiryOrder) {
    // Stands in for an event and notes its id instead of waking anyone. The mutex is needed
    // because advance_ms only moves the clock: the posts come from another thread than the one
    // that reads the list.
    struct Recorder : SynchronizationEvent {
        std::vector<int> *out;
        int id;
        std::mutex *m;
        void post_ready() override {
            std::lock_guard<std::mutex> g(*m);
            out->push_back(id);
        }
    };
    std::mutex m;
    std::vector<int> order;
    Recorder r1, r2, r3;
    r1.out = r2.out = r3.out = &order;
    r1.m = r2.m = r3.m = &m;
    r1.id = 1;
    r2.id = 2;
    r3.id = 3;
    Timer t1(&r1), t2(&r2), t3(&r3);
    // Armed out of order and then made due by a single jump, so the recorded order can come only
    // from the expiry times, not from the order of the enable calls or of clock steps.
    t3.enable(3000);
    t1.enable(1000);
    t2.enable(2000);
    ZvClock::advance_ms(10000);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(m);
        return order.size() == 3;
    }));
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(TimerTest, SuspendKeepsTheTimeLeftAndResumeGoesOn) {
    Event e;
    Timer t(&e);
    t.enable(10000);
    ZvClock::advance_ms(4000);
    struct timeval left;
    // suspend and resume answer with the state the timer was in when they were called. The time
    // left is 10000 - 4000 ms, which is 6 seconds.
    EXPECT_EQ(t.suspend(left), Timer::TIMER_ARMED);
    EXPECT_EQ(left.tv_sec, 6);
    EXPECT_EQ(t.remaining(), 6);
    ZvClock::advance_ms(60000);  // suspended: time passes without effect
    settle();
    EXPECT_FALSE(e.posted());
    EXPECT_EQ(t.suspend(left), Timer::TIMER_SUSPENDED);
    EXPECT_EQ(t.resume(), Timer::TIMER_SUSPENDED);
    // The 6 seconds kept by suspend count from the resume, not from the first enable: 5999 ms is
    // still too early and one more is the expiry.
    ZvClock::advance_ms(5999);
    settle();
    EXPECT_FALSE(e.posted());
    ZvClock::advance_ms(1);
    EXPECT_TRUE(eventually([&] { return e.posted(); }));
    EXPECT_EQ(t.suspend(left), Timer::TIMER_EXPIRED);
    EXPECT_EQ(t.remaining(), 0);
}

TEST_F(TimerTest, AdjustLengthensAnArmedTimer) {
    Event e;
    Timer t(&e);
    t.enable(10000);
    // adjust takes seconds, where enable takes milliseconds: 10 s left plus 3600 s gives 3610. The
    // original expiry at 10000 ms then passes without a post.
    EXPECT_EQ(t.adjust(3600), Timer::TIMER_ARMED);
    EXPECT_EQ(t.remaining(), 3610);
    ZvClock::advance_ms(10000);
    settle();
    EXPECT_FALSE(e.posted());
    ZvClock::advance_ms(3600 * 1000);
    EXPECT_TRUE(eventually([&] { return e.posted(); }));
}

TEST_F(TimerTest, DestroyedTimerNeverPosts) {
    Event e;
    {
        // Goes out of scope while still armed; the event outlives it, so a late post would be
        // seen.
        Timer t(&e);
        t.enable(50);
    }
    ZvClock::advance_ms(1000);
    settle();
    EXPECT_FALSE(e.posted());
}

TEST_F(TimerTest, SelectDelayFollowsTheDrivenClock) {
    std::atomic<bool> done{false};
    std::thread s([&] {
        Timer::selectDelay(100);
        done = true;
    });
    // Lets the thread begin its delay before the clock moves. A delay begun after the advance
    // would count from the later time and never end, as nothing moves the clock again.
    settle();
    EXPECT_FALSE(done);
    ZvClock::advance_ms(100);
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    s.join();
}

TEST_F(TimerTest, TimerMgrReadsTheProcessClock) {
    TimerMgr mgr;
    mgr.refetchTod();
    EXPECT_EQ(Timer::tod.tv_sec, 1700000000);
    ZvClock::advance_ms(2500);
    // Timer::tod is a copy of the clock, so it is fetched again after the advance: 1700000000 s
    // plus 2500 ms is 1700000002 s and 500000 us.
    mgr.refetchTod();
    EXPECT_EQ(Timer::tod.tv_sec, 1700000002);
    EXPECT_EQ(Timer::tod.tv_usec, 500000);
    mgr.ready();
    EXPECT_EQ(Timer::select_timer, &Timer::window_time);
}
