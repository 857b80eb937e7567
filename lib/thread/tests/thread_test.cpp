#include "thread/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "thread/Event.h"
#include "thread/ProcessMgr.h"
#include "thread/Semaphore.h"
#include "thread_test_support.h"

using zvtest::eventually;
using zvtest::settle;
using zvtest::TestLog;

namespace {

struct Probe {
    Event done;
    std::atomic<int> index{-1};
    std::string name;
    void *second = nullptr;
};

void record_self(void *arg) {
    Probe *p = static_cast<Probe *>(arg);
    Thread *me = Thread::current();
    p->index = me ? me->index() : -2;
    p->name = me ? me->name() : "";
    p->done.post_ready();
}

void record_two(void *arg, void *second) {
    Probe *p = static_cast<Probe *>(arg);
    p->second = second;
    record_self(arg);
}

}  // namespace

TEST(Thread, StartRunsTheBodyOnANamedCountedThread) {
    TestLog log(D_ALWAYS | D_THREAD);
    Probe p;
    int rc = Thread::start(Thread::default_attrs, record_self, &p, 1, "negotiateThread");
    ASSERT_GT(rc, 0);
    p.done.wait();
    EXPECT_EQ(p.index.load(), rc);
    EXPECT_EQ(p.name, "negotiateThread");
    // A new thread, or one an earlier start of this process left idle: either way one line counts it.
    const std::string head = "static int Thread::start(ThreadAttrs&, void (*)(void*), void*, int, char*): ";
    EXPECT_EQ(log.matching(head + "Allocated new thread, running thread count = ").size() +
                  log.matching(head + "Reused an idle thread, running thread count = ").size(),
              1u);
    EXPECT_TRUE(eventually([] { return Thread::active_thread_count() == 0; }));
}

TEST(Thread, TwoArgumentBodyAndDistinctNumbers) {
    Probe a, b;
    int x = 5;
    int ra =
        Thread::origin_thread->start(Thread::default_attrs, record_two, &a, &x, 1, "forceCompleteThread");
    int rb = Thread::start(Thread::default_attrs, record_self, &b, 0, "other");
    ASSERT_GT(ra, 0);
    ASSERT_GT(rb, 0);
    EXPECT_NE(ra, rb);
    a.done.wait();
    b.done.wait();
    EXPECT_EQ(a.second, &x);
}

TEST(Thread, RefusedAndFailedStarts) {
    TestLog log(D_ALWAYS);
    EXPECT_EQ(Thread::start(Thread::default_attrs, static_cast<Thread::Body>(nullptr), nullptr, 1, "none"),
              Thread::START_REFUSED);
    EXPECT_TRUE(log.matching("Unable to allocate thread").empty()) << "a refused start logged itself";
    // A stack larger than the address space cannot be had: the start fails with the system's error.
    ThreadAttrs huge;
    huge.stacksize = ~static_cast<size_t>(0) / 2;
    Probe p;
    int rc = Thread::start(huge, record_self, &p, 1, "huge");
    if (rc > 0) {
        p.done.wait();
        GTEST_SKIP() << "this system gave a thread an enormous stack";
    }
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, Thread::START_REFUSED);
    EXPECT_EQ(log.matching("static int Thread::start(ThreadAttrs&, void (*)(void*), void*, int, char*): "
                           "Unable to allocate thread, "
                           "running thread count = ")
                  .size(),
              1u);
}

TEST(Thread, OriginAndForeignThreads) {
    EXPECT_EQ(Thread::current(), Thread::origin_thread);
    EXPECT_EQ(Thread::origin_thread->index(), 0);
    Thread *seen = Thread::origin_thread;
    std::thread t([&] { seen = Thread::current(); });
    t.join();
    EXPECT_EQ(seen, nullptr);
}

TEST(Thread, SynchronizeWaitsForStartedThreadsToRun) {
    static std::atomic<int> ran;
    ran = 0;
    for (int i = 0; i < 5; ++i)
        ASSERT_GT(Thread::start(
                      Thread::default_attrs, [](void *) { ran++; }, nullptr, 1, "sync"),
                  0);
    Thread::synchronize();
    // Every body has at least begun; they are short, so they end soon after.
    EXPECT_TRUE(eventually([] { return ran.load() == 5; }));
}

TEST(Thread, RunLockExcludesAndBlockingWaitsGiveItUp) {
    Thread::gainControl();
    Thread::gainControl();  // already held: no second hold, no deadlock
    std::atomic<bool> other{false};
    std::thread t([&] {
        Thread::gainControl();
        other = true;
        Thread::loseControl();
    });
    settle();
    EXPECT_FALSE(other);
    // Blocking on a held semaphore hands the run lock over meanwhile.
    Semaphore held(0, 0);
    std::thread r([&] {
        while (!other) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held.v();
    });
    held.p();
    EXPECT_TRUE(other.load());
    EXPECT_TRUE(Thread::hasControl());
    Thread::loseControl();
    Thread::loseControl();  // not held: nothing
    EXPECT_FALSE(Thread::hasControl());
    t.join();
    r.join();
}

namespace {
std::atomic<int> g_delivered{0};
void count_signal(int sig) { g_delivered += sig; }
std::atomic<int> g_child{0};
void child_hook(int sig) { g_child = sig; }
}  // namespace

// A body that has ended leaves its thread waiting for the next start, which runs there under
// its own name; a start while every kept thread is busy gets a thread of its own at once, so
// bodies never wait for each other.
TEST(Thread, EndedBodiesLeaveTheirThreadForTheNextAndBusyOnesNeverQueueAStart) {
    std::atomic<long> first_tid{0};
    std::atomic<bool> first_done{false};
    ASSERT_GE(Thread::start(
                  [&] {
                      first_tid = static_cast<long>(syscall(SYS_gettid));
                      first_done = true;
                  },
                  "first"),
              0);
    ASSERT_TRUE(eventually([&] { return first_done.load() && Thread::idle_thread_count() > 0; }));
    // Several in a row: each finds a kept thread, one of them the first one's.
    std::atomic<int> ran{0};
    std::atomic<bool> reused{false};
    for (int i = 0; i < 5; i++) {
        std::atomic<bool> done{false};
        ASSERT_GE(Thread::start(
                      [&] {
                          if (syscall(SYS_gettid) == first_tid.load()) reused = true;
                          char name[16] = "";
                          pthread_getname_np(pthread_self(), name, sizeof name);
                          EXPECT_STREQ(name, "again");
                          EXPECT_FALSE(Thread::hasControl());
                          ran++;
                          done = true;
                      },
                      "again"),
                  0);
        ASSERT_TRUE(eventually([&] { return done.load(); }));
        ASSERT_TRUE(eventually([&] { return Thread::idle_thread_count() > 0; }));
    }
    EXPECT_EQ(ran.load(), 5);
    EXPECT_TRUE(reused.load());
    // Bodies that wait for each other: a busy kept thread never delays a start.
    std::atomic<bool> release{false};
    std::atomic<int> waiting{0};
    const int n = 8;
    for (int i = 0; i < n; i++)
        ASSERT_GE(Thread::start(
                      [&] {
                          waiting++;
                          while (!release) std::this_thread::yield();
                      },
                      "busy"),
                  0);
    EXPECT_TRUE(eventually([&] { return waiting.load() == n; }));
    release = true;
    EXPECT_TRUE(eventually([&] { return Thread::active_thread_count() == 0; }));
}

TEST(Thread, SignalRegistry) {
    EXPECT_EQ(Thread::register_signal_handler(0, count_signal), -1);
    EXPECT_EQ(Thread::register_signal_handler(NSIG, count_signal), -1);
    ASSERT_EQ(Thread::register_signal_handler(SIGUSR1, count_signal), 0);
    sigset_t set;
    Thread::registered_signals(&set);
    EXPECT_TRUE(sigismember(&set, SIGUSR1));
    EXPECT_FALSE(sigismember(&set, SIGUSR2));
    g_delivered = 0;
    EXPECT_EQ(Thread::deliver_signal(SIGUSR1), 1);
    EXPECT_EQ(g_delivered.load(), SIGUSR1);
    EXPECT_EQ(Thread::deliver_signal(SIGUSR2), 0);
    Thread::register_signal_handler(SIGUSR1, nullptr);
    EXPECT_EQ(Thread::deliver_signal(SIGUSR1), 0);
}

TEST(Thread, TakeSignalIgnoresSigpipe) {
    ASSERT_EQ(Thread::origin_thread->take_signal(SIGPIPE), 0);
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    raise(SIGPIPE);  // would end the process under the default action
}

TEST(ProcessMgr, LockRegistersTheChildHandlerOnce) {
    Thread::register_signal_handler(SIGCHLD, nullptr);
    ProcessMgr mgr;
    EXPECT_FALSE(mgr.initialized());
    mgr.lock();
    EXPECT_TRUE(mgr.initialized());
    EXPECT_EQ(Thread::signal_handler(SIGCHLD), &ProcessMgr::child_signal);
    // Replaced meanwhile: a second lock must not register again.
    Thread::register_signal_handler(SIGCHLD, count_signal);
    mgr.lock();
    mgr.unlock();
    EXPECT_EQ(Thread::signal_handler(SIGCHLD), &count_signal);
    EXPECT_EQ(mgr.initial_code(), 0);
    // The registered handler reaches the process framework's hook, when one is set.
    ProcessMgr::process_handle = child_hook;
    ProcessMgr::child_signal(SIGCHLD);
    EXPECT_EQ(g_child.load(), SIGCHLD);
    ProcessMgr::process_handle = nullptr;
    Thread::register_signal_handler(SIGCHLD, nullptr);
}
