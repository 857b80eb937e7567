// The single-thread loop: a timer, a descriptor callback, an inbound transaction, a signal and a
// child's end each run on the thread that runs the loop, one at a time.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "TestLog.h"
#include "TestTransactions.h"
#include "fwork/CommandTable.h"
#include "fwork/MachineQueue.h"
#include "fwork/MainDispatcher.h"
#include "fwork/NetProcess.h"
#include "fwork/Process.h"
#include "fwork/TransListener.h"
#include "fwork/ZvSingleNetProcess.h"
#include "security/AuthSettings.h"
#include "stream/FileDesc.h"
#include "thread/Event.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

using namespace zvtest;

namespace {

// What ran, in order, and whether each ran on the loop's thread.
struct Trace {
    std::mutex m;
    std::vector<std::string> what;
    std::thread::id loop = std::this_thread::get_id();
    bool elsewhere = false;
    void add(const std::string &w) {
        std::lock_guard<std::mutex> g(m);
        what.push_back(w);
        if (std::this_thread::get_id() != loop) elsewhere = true;
    }
    size_t size() {
        std::lock_guard<std::mutex> g(m);
        return what.size();
    }
    bool has(const std::string &w) {
        std::lock_guard<std::mutex> g(m);
        for (auto &x : what)
            if (x == w) return true;
        return false;
    }
};

int loop_echo(ZvStream &s, Machine *, void *data) {
    int v = 0;
    if (!readValue(s, v) || !answer(s, v + 1)) return 0;
    static_cast<Trace *>(data)->add("transaction " + std::to_string(v));
    return 1;
}

class Ended : public Process {
public:
    explicit Ended(Trace *t) : t_(t) {}
    void terminated() override { t_->add("child " + std::to_string(exitStatus())); }

private:
    Trace *t_;
};

// Runs rounds until cond holds (bounded by the number of rounds, not by a time).
template <class F>
bool run_until(MainDispatcher &d, F cond, int rounds = 20000) {
    for (int i = 0; i < rounds && !cond(); i++) d.runOnce(5);
    return cond();
}

}  // namespace

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        AuthSettings::setEnabled(true);
        table.registerCommand(ECHO_NUMBER, "LoopEcho", &loop_echo);
    }
    void TearDown() override { ZvClock::release(); }
    TempDir tmp{"zv-loop"};
    CommandTable table;
    Trace trace;
};

TEST_F(DispatcherTest, TimerDescriptorAndTransactionRunInTurnOnTheLoop) {
    MainDispatcher d;
    TransListener l(TransListener::UNIX_STREAM, table);
    l.listenerData = &trace;
    std::string path = tmp / "starter_sun";
    ASSERT_EQ(l.openUnix(string(path.c_str())), 0);
    ASSERT_EQ(d.addListener(&l), 0);

    ZvClock::drive();
    d.addTimer(1000, [&] { trace.add("timer"); });
    int cancelled = d.addTimer(500, [&] { trace.add("cancelled timer"); });
    d.cancelTimer(cancelled);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    d.registerFd(p[0], POLLIN, [&](int fd, short) {
        char c;
        if (read(fd, &c, 1) == 1) trace.add(std::string("fd ") + c);
        d.unregisterFd(fd);
    });

    // Nothing is due yet: a round runs nothing.
    EXPECT_EQ(d.runOnce(0), 0);
    ZvClock::advance_ms(1000);
    ASSERT_TRUE(run_until(d, [&] { return trace.size() == 1; }));
    ASSERT_EQ(write(p[1], "x", 1), 1);
    ASSERT_TRUE(run_until(d, [&] { return trace.size() == 2; }));

    // The sender's queue runs on its own thread; the loop serves what it sends.
    MachineQueue q(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, string(path.c_str()), 0);
    Event ev;
    EchoOrder *o = new EchoOrder(ECHO_NUMBER, 9);
    EchoOrder::watch(o, &ev);
    q.enQueue(o, nullptr);
    ASSERT_TRUE(run_until(d, [&] { return ev.posted(); }));
    EXPECT_EQ(ev.code(), 10);

    EXPECT_EQ(trace.what, (std::vector<std::string>{"timer", "fd x", "transaction 9"}));
    EXPECT_FALSE(trace.elsewhere);
    // The descriptor unregistered itself: more input there runs nothing.
    ASSERT_EQ(write(p[1], "y", 1), 1);
    d.runOnce(0);
    EXPECT_EQ(trace.size(), 3u);
    close(p[0]);
    close(p[1]);
}

TEST_F(DispatcherTest, SignalsAndChildEndsAreHandedToTheLoop) {
    NetProcess::startSignalThread();
    MainDispatcher d;
    d.takeChildren();
    ASSERT_EQ(d.handleSignal(SIGUSR2, [&](int sig) { trace.add("signal " + std::to_string(sig)); }), 0);
    // What the signal thread does when the signal comes.
    std::thread([] { Thread::deliver_signal(SIGUSR2); }).join();
    ASSERT_TRUE(run_until(d, [&] { return trace.size() == 1; }));

    Ended child(&trace);
    ASSERT_GT(Process::spawnl(&child, nullptr, -1, nullptr, "/bin/sh", "sh", "-c", "exit 4",
                              static_cast<char *>(nullptr)),
              0);
    ASSERT_TRUE(run_until(d, [&] { return trace.has("child 4"); }));
    EXPECT_EQ(trace.what, (std::vector<std::string>{"signal " + std::to_string(SIGUSR2), "child 4"}));
    EXPECT_FALSE(trace.elsewhere);

    // Posted work from another thread, and stop from a callback, end run().
    std::thread([&] {
        d.post([&] {
            trace.add("posted");
            d.stop();
        });
    }).join();
    EXPECT_EQ(d.run(), 0);
    EXPECT_TRUE(trace.has("posted"));
    EXPECT_FALSE(trace.elsewhere);
}

namespace {
// Reads one byte per call and registers again, as a pipe reader of the starter does.
struct PipeReader {
    int fd;
    Trace *t;
    static void ready(void *arg) {
        PipeReader *r = static_cast<PipeReader *>(arg);
        char c;
        if (read(r->fd, &c, 1) == 1) r->t->add(std::string("read ") + c);
        MainDispatcher::register_fd(r->fd, &PipeReader::ready, r);
    }
};
}  // namespace

TEST_F(DispatcherTest, ReadCallbackRunsOnceEachTimeItIsRegistered) {
    MainDispatcher d;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    PipeReader r{p[0], &trace};
    ASSERT_EQ(FileDesc::register_fd(p[0], &PipeReader::ready, &r), 0);  // the starter's way in
    ASSERT_EQ(write(p[1], "ab", 2), 2);
    ASSERT_TRUE(run_until(d, [&] { return trace.size() == 2; }));
    EXPECT_EQ(trace.what, (std::vector<std::string>{"read a", "read b"}));
    d.unregisterFd(p[0]);
    close(p[0]);
    close(p[1]);
}

namespace {
class LoopProcess : public ZvSingleNetProcess {
public:
    explicit LoopProcess(Trace *t) : ZvSingleNetProcess(0), t_(t) {}
    void handleSighup() override { t_->add("sighup"); }
    void handleSigterm() override { t_->add("sigterm"); }

private:
    Trace *t_;
};
}  // namespace

// The dispatcher's own lock, which a call from the signal thread takes inside it.
struct MainDispatcherProbe {
    static std::mutex &lock(MainDispatcher &d) { return d.m_; }
};

namespace {
std::string taskFile(pid_t tid, const char *name) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/" + name);
    std::string line;
    std::getline(f, line);
    return line;
}

// Whether the thread sleeps (waits for a lock), as the kernel tells.
bool asleep(pid_t tid) {
    std::string line = taskFile(tid, "stat");
    size_t rp = line.rfind(')');
    return rp != std::string::npos && rp + 2 < line.size() && line[rp + 2] == 'S';
}

// Whether the thread waits for the lock m, as the kernel tells.
bool waitsFor(pid_t tid, std::mutex &m) {
    long call = -1;
    unsigned long long addr = 0;
    return sscanf(taskFile(tid, "syscall").c_str(), "%ld %llx", &call, &addr) == 2 && call == SYS_futex &&
           addr == reinterpret_cast<uintptr_t>(&m);
}

template <class F>
bool await(F cond) {
    for (int i = 0; i < 100000 && !cond(); i++) usleep(100);
    return cond();
}
}  // namespace

TEST_F(DispatcherTest, EndWaitsForASignalThreadCallInsideIt) {
    MainDispatcher *d = new MainDispatcher;
    d->takeChildren();
    std::mutex &inside = MainDispatcherProbe::lock(*d);
    inside.lock();
    std::atomic<pid_t> caller_tid{0}, ender_tid{0};
    std::atomic<bool> gone{false};
    // A child's end as the signal thread takes it: the reaper in force reaches the dispatcher and
    // waits there.
    std::thread caller([&] {
        caller_tid = gettid();
        Process::handle(SIGCHLD);
    });
    EXPECT_TRUE(await([&] { return caller_tid && waitsFor(caller_tid, inside); }));
    std::thread ender([&] {
        ender_tid = gettid();
        delete d;
        gone = true;
    });
    EXPECT_TRUE(await([&] { return gone || (ender_tid && asleep(ender_tid)); }));
    EXPECT_FALSE(gone.load()) << "the dispatcher went while a call was inside it";
    inside.unlock();
    caller.join();
    ender.join();
    EXPECT_TRUE(gone.load());
}

TEST_F(DispatcherTest, SingleThreadedProcessTakesItsSignalsOnItsLoop) {
    LoopProcess p(&trace);
    ASSERT_EQ(p.set_sigs(), 0);
    std::thread([] {
        Thread::deliver_signal(SIGHUP);
        Thread::deliver_signal(SIGTERM);
    }).join();
    ASSERT_TRUE(run_until(p.dispatcher(), [&] { return trace.size() == 2; }));
    EXPECT_EQ(trace.what, (std::vector<std::string>{"sighup", "sigterm"}));
    EXPECT_FALSE(trace.elsewhere);
}
