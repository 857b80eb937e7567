#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "thread/ControlMutex.h"
#include "thread/Thread.h"
#include "thread_test_support.h"

using zvtest::eventually;

// The cycle a plain mutex closes: the holder of the run lock waits for the mutex while the
// mutex's holder waits for the run lock. The waiter must give the run lock up and get it back.
TEST(ControlMutex, AWaiterHoldingTheRunLockLetsTheHolderGainIt) {
    ControlMutex m;
    std::atomic<bool> holding{false}, ran{false};
    Thread::gainControl();
    std::thread holder([&] {
        m.lock();
        holding = true;
        Thread::gainControl();  // only once the waiter below has let it go
        ran = true;
        Thread::loseControl();
        m.unlock();
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    m.lock();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(Thread::hasControl());
    m.unlock();
    Thread::loseControl();
    holder.join();
}

// Without the run lock, or with the mutex free, nothing changes hands.
TEST(ControlMutex, AnUncontendedLockKeepsWhatTheThreadHeld) {
    ControlMutex m;
    m.lock();
    EXPECT_FALSE(Thread::hasControl());
    EXPECT_FALSE(m.try_lock());
    m.unlock();
    Thread::gainControl();
    m.lock();
    EXPECT_TRUE(Thread::hasControl());
    m.unlock();
    Thread::loseControl();
}

// The recursive form: its holder takes it again, and a waiter with the run lock gives that up.
TEST(RecursiveControlMutex, TheHolderTakesItAgainAndAWaiterLetsTheRunLockGo) {
    RecursiveControlMutex m;
    std::atomic<bool> holding{false}, ran{false}, release{false};
    std::thread holder([&] {
        m.lock();
        m.lock();
        EXPECT_EQ(m.depth(), 2);
        holding = true;
        Thread::gainControl();  // only once the waiter below has let it go
        ran = true;
        Thread::loseControl();
        m.unlock();
        // Still held once: the waiter must not have it yet.
        while (!release) std::this_thread::yield();
        m.unlock();
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    Thread::gainControl();
    EXPECT_FALSE(m.try_lock());
    std::thread freer([&] {
        ASSERT_TRUE(eventually([&] { return ran.load(); }));
        release = true;
    });
    m.lock();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(Thread::hasControl());
    EXPECT_TRUE(m.heldByMe());
    m.unlock();
    EXPECT_FALSE(m.heldByMe());
    Thread::loseControl();
    holder.join();
    freer.join();
}
