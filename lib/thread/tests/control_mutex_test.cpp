#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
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

namespace {
// A thread's count of the times it went to sleep, and whether it sleeps now.
long sleeps(pid_t tid, bool *asleep) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    long n = -1;
    while (std::getline(f, line)) {
        if (line.rfind("State:", 0) == 0) *asleep = line.find('S') != std::string::npos;
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n = std::stol(line.substr(24));
    }
    return n;
}
}  // namespace

// A waiter that had the run lock and then gets the mutex while another thread holds the run lock
// lets the mutex go again while it waits for the run lock: once it sleeps again, the mutex is free.
// It returns holding both.
TEST(ControlMutex, AWaiterHoldsNoMutexWhileItWaitsForTheRunLock) {
    ControlMutex m;
    std::atomic<bool> waiting{false}, done{false}, release_run{false}, holding_run{false};
    std::atomic<pid_t> tid{0};
    m.lock();  // without the run lock
    std::thread waiter([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        Thread::gainControl();
        waiting = true;
        m.lock();
        EXPECT_TRUE(Thread::hasControl());
        done = true;
        m.unlock();
        Thread::loseControl();
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    std::thread runner([&] {
        // Takes the run lock once the waiter has given it up for the mutex, and keeps it.
        Thread::gainControl();
        holding_run = true;
        while (!release_run) std::this_thread::yield();
        Thread::loseControl();
    });
    ASSERT_TRUE(eventually([&] { return holding_run.load(); }));
    bool asleep = false;
    ASSERT_TRUE(eventually([&] { return sleeps(tid, &asleep) >= 0 && asleep; }));
    long before = sleeps(tid, &asleep);
    m.unlock();
    // Woken, it took the mutex, found the run lock held and went to sleep for it.
    ASSERT_TRUE(eventually([&] { return sleeps(tid, &asleep) > before && asleep; }));
    EXPECT_TRUE(m.try_lock()) << "the waiter holds the mutex while it waits for the run lock";
    m.unlock();
    EXPECT_FALSE(done.load());
    release_run = true;
    runner.join();
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    waiter.join();
}
