// The process framework with real processes: a test daemon started as a second process exchanges
// transactions both ways over TCP and a Unix socket, re-reads its configuration on SIGHUP under
// the exclusive configuration lock and ends on SIGTERM; child processes run their hooks and are
// reaped.
#include "fwork/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileText.h"
#include "TempDir.h"
#include "TestChild.h"
#include "TestLog.h"
#include "TestMunged.h"
#include "TestTransactions.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "fwork/ApiProcess.h"
#include "fwork/MachineQueue.h"
#include "fwork/NetProcess.h"
#include "fwork/SemaphoreConfig.h"
#include "fwork/TransListener.h"
#include "fwork/ZvNetProcess.h"
#include "security/AuthSettings.h"
#include "stream/NetRecordStream.h"
#include "thread/Event.h"
#include "thread/Thread.h"

using namespace zvtest;

namespace {

int await(Event &ev) {
    if (!eventually([&] { return ev.posted(); })) return -2;
    return ev.code();
}

class TwoProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The two processes exchange daemon transactions, which only root may send.
        if (geteuid() != 0)
            GTEST_SKIP() << "daemon transactions need a root sender; run the tests as root to check them";
        if (!munged.start(&why)) GTEST_SKIP() << why;
        AuthSettings::setMungeSocket(munged.socket().c_str());
        AuthSettings::setEnabled(true);
        registerTestCommands();
        Received::get().clear();
        MachineQueue::retry_base_ms = 20;
        NetRecordStream::timeout_interval = zvtest::scaled_seconds(10);
        back = std::make_unique<TransListener>(TransListener::TCP_STREAM);
        ASSERT_GT(back->openInet(0, "127.0.0.1"), 0);
        ASSERT_EQ(back->start(), 0);

        // Everything the child needs is made before the fork: it only execs.
        std::vector<std::string> env = {"ZV_TEST_DAEMON=" + dir, "ZV_TEST_MUNGE_SOCKET=" + munged.socket(),
                                        "ZV_TEST_PARENT_PORT=" + std::to_string(back->port())};
        for (char **e = environ; *e; e++) env.push_back(*e);
        std::vector<char *> envp;
        for (auto &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // the daemon never outlives a test that died
            execle("/proc/self/exe", "test_daemon", static_cast<char *>(nullptr), envp.data());
            _exit(127);
        }
        ASSERT_TRUE(eventually([&] { return access((dir + "/port").c_str(), R_OK) == 0; }))
            << "the daemon did not start";
        std::istringstream in(read_file(dir + "/port"));
        in >> port >> hooks;
    }
    void TearDown() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        back.reset();
    }
    int stopChild() {
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        child = -1;
        return status;
    }

    TestMunged munged;
    TempDir tmp{"zv-daemon"};
    std::string why, dir = tmp.path(), hooks;
    std::unique_ptr<TransListener> back;
    pid_t child = -1;
    int port = 0;
};

}  // namespace

TEST_F(TwoProcessTest, DaemonRunsItsHooksInOrderAndServesBothWays) {
    EXPECT_EQ(hooks, "icst");  // initialize, config, set_sigs, startThreads
    // Before the queues: an order left in a queue posts to its event when the queue ends.
    Event e1, e2, e3;
    MachineQueue tcp(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
    MachineQueue local(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, string((dir + "/sock").c_str()), 0);
    EchoOrder *a = new EchoOrder(ECHO_NUMBER, 4), *b = new EchoOrder(ECHO_NUMBER, 6),
              *c = new EchoOrder(PING_NUMBER, 7);
    EchoOrder::watch(a, &e1);
    EchoOrder::watch(b, &e2);
    EchoOrder::watch(c, &e3);
    tcp.enQueue(a, nullptr);
    local.enQueue(b, nullptr);
    tcp.enQueue(c, nullptr);
    EXPECT_EQ(await(e1), 5);
    EXPECT_EQ(await(e2), 7);
    EXPECT_EQ(await(e3), 8);
    // The daemon's own order back to this process.
    EXPECT_TRUE(eventually([] { return Received::get().count.load() == 1; }));
    EXPECT_EQ(Received::get().snapshot(), (std::vector<int>{70}));
    int status = stopChild();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(TwoProcessTest, SighupReconfiguresUnderTheExclusiveConfigurationLock) {
    kill(child, SIGHUP);
    ASSERT_TRUE(eventually([&] { return read_file(dir + "/reconfig").find('\n') != std::string::npos; }));
    EXPECT_EQ(read_file(dir + "/reconfig"), "exclusive=1\n");
    kill(child, SIGHUP);
    ASSERT_TRUE(eventually([&] { return read_file(dir + "/reconfig") == "exclusive=1\nexclusive=1\n"; }));
    // Still serving afterwards.
    Event ev;
    MachineQueue tcp(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
    EchoOrder *o = new EchoOrder(ECHO_NUMBER, 1);
    EchoOrder::watch(o, &ev);
    tcp.enQueue(o, nullptr);
    EXPECT_EQ(await(ev), 2);
}

// A child whose hooks leave traces: initialize writes a file in the child, terminated records the
// status in the parent.
class MarkedChild : public Process {
public:
    explicit MarkedChild(std::string mark) : mark_(std::move(mark)) {}
    int initialize() override {
        FILE *f = fopen(mark_.c_str(), "w");
        if (!f) return 1;
        fputs("child side\n", f);
        fclose(f);
        return 0;
    }
    void terminated() override { seen_status = waitStatus(); }
    std::atomic<int> seen_status{-100};

private:
    std::string mark_;
};

TEST(ProcessTest, ChildRunsItsHooksAndIsReaped) {
    NetProcess::startSignalThread();
    TempDir tmp("zv-proc");
    std::string mark = tmp / "mark";
    MarkedChild p(mark);
    Event ev;
    int pid =
        Process::spawnl(&p, &ev, -1, nullptr, "/bin/sh", "sh", "-c", "exit 3", static_cast<char *>(nullptr));
    ASSERT_GT(pid, 0);
    // Reaped without anyone waiting: the child-status signal (or the signal thread's round) does it.
    ASSERT_TRUE(eventually([&] { return ev.posted(); }));
    EXPECT_TRUE(p.done());
    EXPECT_EQ(p.exitStatus(), 3);
    EXPECT_EQ(p.seen_status.load(), ev.code());
    EXPECT_EQ(read_file(mark), "child side\n");
    EXPECT_EQ(p.wait(), ev.code());
}

// An ended child's object that goes after its number was given to a new child leaves the new one
// watched: in a process-number space of its own, the next number is set back to the old child's.
TEST(ProcessTest, AnEndedChildsObjectLeavesANewChildWithItsNumberWatched) {
    if (geteuid() != 0) GTEST_SKIP() << "setting the next process number needs root";
    int code = in_child([] {
        if (unshare(CLONE_NEWPID) != 0) return 10;
        pid_t init = fork();
        if (init < 0) return 11;
        if (init == 0) {
            char *t[] = {const_cast<char *>("true"), nullptr};
            char *s[] = {const_cast<char *>("sleep"), const_cast<char *>("0.2"), nullptr};
            auto *old = new Process;
            pid_t first = Process::spawnv(old, nullptr, 0, nullptr, "/bin/true", t);
            if (first <= 0 || old->wait() != 0) _exit(12);
            int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
            std::string n = std::to_string(first - 1);
            if (last < 0 || write(last, n.data(), n.size()) != static_cast<ssize_t>(n.size())) _exit(13);
            close(last);
            Process next;
            if (Process::spawnv(&next, nullptr, 0, nullptr, "/bin/sleep", s) != first) _exit(14);
            delete old;
            _exit(next.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(scaled_seconds(30)))
                      ? 0
                      : 15);
        }
        int st = 0;
        if (waitpid(init, &st, 0) != init) return 16;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 17;
    });
    EXPECT_EQ(code, 0);
}

// A child whose ending is delivered slowly, and the set of such children still alive: a delivery
// that finds its child gone was made into a child its waiter had already ended.
std::mutex g_alive_m;
std::set<const Process *> g_alive;
std::atomic<int> g_late{0};
class SlowEnding : public Process {
public:
    SlowEnding() {
        std::lock_guard<std::mutex> g(g_alive_m);
        g_alive.insert(this);
    }
    ~SlowEnding() override {
        std::lock_guard<std::mutex> g(g_alive_m);
        g_alive.erase(this);
    }
    void terminated() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        std::lock_guard<std::mutex> g(g_alive_m);
        if (!g_alive.count(this)) g_late++;
    }
};

// A child waited for on one thread while the signal thread reaps it: the waiter's child is ended
// only once the reaper has delivered its ending (a mail program's child did not live that long).
TEST(ProcessTest, AWaitedChildOutlivesTheDeliveryOfItsEnding) {
    NetProcess::startSignalThread();
    std::atomic<bool> stop{false};
    std::thread reaper([&] {
        while (!stop) {
            Process::reap();
            std::this_thread::yield();
        }
    });
    // The child lives long enough for the other thread to reap it while its waiter polls.
    for (int i = 0; i < 40; i++) {
        auto *p = new SlowEnding();
        char *argv[] = {const_cast<char *>("sleep"), const_cast<char *>("0.03"), nullptr};
        ASSERT_GT(Process::spawnv(p, nullptr, 0, nullptr, "/bin/sleep", argv), 0);
        EXPECT_EQ(p->wait(), 0);
        delete p;
    }
    stop = true;
    reaper.join();
    EXPECT_EQ(g_late.load(), 0);
}

// A thread that waits for its child under the run lock holds the run lock again once wait answers,
// and another thread has had it meanwhile.
TEST(ProcessTest, WaitGivesTheRunLockUpAndTakesItBack) {
    NetProcess::startSignalThread();
    Thread::gainControl();
    Process p;
    char *argv[] = {const_cast<char *>("sleep"), const_cast<char *>("0.05"), nullptr};
    ASSERT_GT(Process::spawnv(&p, nullptr, 0, nullptr, "/bin/sleep", argv), 0);
    std::atomic<bool> ran{false};
    std::thread other([&] {
        Thread::gainControl();
        ran = true;
        Thread::loseControl();
    });
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(Thread::hasControl());
    Thread::loseControl();
    other.join();
    EXPECT_TRUE(ran.load());
}

// Runs cat through Process::open with the parent's descriptors in closed closed meanwhile (the
// pipes may take their numbers; they are restored before it returns); answers what came back and
// the wait status.
std::string cat_through_pipes(std::initializer_list<int> closed, int &status) {
    std::vector<std::pair<int, int>> saved;
    for (int fd : closed) {
        saved.emplace_back(fd, fcntl(fd, F_DUPFD_CLOEXEC, 10));
        close(fd);
    }
    std::string got = "(not started)";
    status = -1;
    Process p;
    int to = -1, from = -1;
    char *argv[] = {const_cast<char *>("cat"), nullptr};
    if (Process::open(&p, nullptr, &to, &from, "/bin/cat", argv) > 0) {
        got = write(to, "hello", 5) == 5 ? "" : "(not written)";
        close(to);
        char buf[16];
        ssize_t r;
        while ((r = read(from, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(r));
        close(from);
        status = p.wait();
    }
    for (auto &s : saved) {
        dup2(s.second, s.first);
        close(s.second);
    }
    return got;
}

// A child's program starts with every signal at its default and none blocked, whatever its parent
// ignored (as a daemon started under nohup or from a script does), caught or blocked; in a child
// that is a copy and in one that runs in the parent's memory alike.
class SharedMemoryProcess : public Process {
public:
    bool startsInSharedMemory() const override { return true; }
};

static void noteSignal(int) {}

TEST(ProcessTest, AChildStartsWithEverySignalAtItsDefault) {
    const int ignored[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ};
    struct sigaction ign {
    }, caught{}, old[std::size(ignored)], oldCaught;
    ign.sa_handler = SIG_IGN;
    caught.sa_handler = &noteSignal;
    for (size_t i = 0; i < std::size(ignored); i++) sigaction(ignored[i], &ign, &old[i]);
    sigaction(SIGUSR1, &caught, &oldCaught);
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "in the parent's memory" : "a copy");
        Process copy;
        SharedMemoryProcess inMemory;
        Process *p = shared ? &inMemory : &copy;
        int to = -1, from = -1;
        char *argv[] = {const_cast<char *>("cat"), const_cast<char *>("/proc/self/status"), nullptr};
        ASSERT_GT(Process::open(p, nullptr, &to, &from, "/bin/cat", argv), 0);
        close(to);
        std::string got;
        char buf[512];
        ssize_t r;
        while ((r = read(from, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(r));
        close(from);
        p->wait();
        std::string sigs;
        std::istringstream lines(got);
        for (std::string l; std::getline(lines, l);)
            if (l.rfind("SigBlk:", 0) == 0 || l.rfind("SigIgn:", 0) == 0 || l.rfind("SigCgt:", 0) == 0)
                sigs += l + "\n";
        EXPECT_EQ(sigs, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\nSigCgt:\t0000000000000000\n");
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGUSR1, &oldCaught, nullptr);
    for (size_t i = 0; i < std::size(ignored); i++) sigaction(ignored[i], &old[i], nullptr);
}

TEST(ProcessTest, OpenConnectsTheChildByPipes) {
    int st;
    EXPECT_EQ(cat_through_pipes({}, st), "hello");
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

// A daemon may run with its standard descriptors closed: the pipes then land on 0 and 1 and must
// still become the child's input and output.
TEST(ProcessTest, OpenWorksWithTheStandardDescriptorsClosed) {
    int st;
    EXPECT_EQ(cat_through_pipes({0}, st), "hello");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(cat_through_pipes({0, 1}, st), "hello");
    EXPECT_EQ(st, 0);
}

TEST(ProcessTest, MissingProgramIsAFailedStartWithTheChildsReason) {
    Process p;
    char *argv[] = {const_cast<char *>("nothing"), nullptr};
    errno = 0;
    EXPECT_EQ(Process::spawnv(&p, nullptr, -1, nullptr, "/nonexistent/program", argv), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(p.execErrno(), ENOENT);
    EXPECT_TRUE(p.done());
    EXPECT_EQ(p.exitStatus(), 127);
}

// A process object that records which hooks the driver called, in order.
class HookOrder : public ApiProcess {
public:
    HookOrder() : ApiProcess(1) {}
    int initialize(int, char **) override {
        order += "i";
        return 0;
    }
    int config() override {
        order += "c";
        return 0;
    }
    int set_sigs() override {
        order += "s";
        return 0;
    }
    int startThreads() override {
        order += "t";
        return 0;
    }
    std::string order;
};

TEST(ProcessTest, CommandProcessRunsTheHooksAndReturns) {
    HookOrder p;
    char arg0[] = "cmd";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(p.main(1, argv), 0);
    EXPECT_EQ(p.order, "icst");
}

TEST(ProcessTest, EffectiveUserIsChangedAndGivenBack) {
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the effective user needs root; run the tests as root to check it";
    ASSERT_EQ(NetProcess::setEuid(65534), 0);
    EXPECT_EQ(geteuid(), 65534u);
    EXPECT_EQ(NetProcess::unsetEuid(), 0);
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(NetProcess::unsetEuid(), -1);  // nothing to give back
}

TEST(ProcessTest, ProcessWhoseParentIsGoneShutsDownAtItsOrphanCheck) {
    // The middle child makes the process object and ends once it is made; the grandchild's
    // check then finds its parent gone. The grandchild's answer comes back through a pipe.
    int res[2];
    ASSERT_EQ(pipe(res), 0);
    int code = in_child([&] {
        close(res[0]);
        int ready[2];
        if (pipe(ready) != 0) return 1;
        pid_t g = fork();
        if (g < 0) return 1;
        if (g == 0) {
            close(ready[0]);
            pid_t middle = getppid();
            char answer = 'e';
            {
                ZvNetProcess p(1);
                p.check_orphan();
                bool early = p.shuttingDown();
                if (write(ready[1], "r", 1) != 1) _exit(1);
                close(ready[1]);
                eventually([&] { return getppid() != middle; });
                p.check_orphan();
                answer = early ? 'e' : (p.shuttingDown() ? 'y' : 'n');
            }
            if (write(res[1], &answer, 1) != 1) _exit(1);
            _exit(0);
        }
        close(ready[1]);
        char c;
        return read(ready[0], &c, 1) == 1 ? 0 : 1;  // ends, orphaning the grandchild
    });
    close(res[1]);
    EXPECT_EQ(code, 0);
    char answer = 0;
    ASSERT_EQ(read(res[0], &answer, 1), 1);
    close(res[0]);
    EXPECT_EQ(answer, 'y');  // not before its parent ended, and once it had
}

TEST(ProcessTest, CommunicationDirectoryIsTakenOnceFromTheConfiguration) {
    // In a child: the configuration installed here must not reach the other tests.
    int code = in_child([] {
        auto *g = new ConfigGeneration;
        g->loadText("", "hostc: type = machine\n  comm = /var/zv/comm1\n", "hostc");
        ZvConfig::install(g);
        ZvNetProcess p(1);
        if (p.commDirectory() != "/var/zv/comm1") return 1;
        auto *g2 = new ConfigGeneration;
        g2->loadText("", "hostc: type = machine\n  comm = /var/zv/comm2\n", "hostc");
        ZvConfig::install(g2);
        if (p.commDirectory() != "/var/zv/comm1") return 2;  // kept from the first call
        ZvConfig *c = p.allocateConfig();
        bool empty = c != nullptr && c->display_ref() == 0;
        delete c;
        return empty ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
}

// An adopted group leader that runs as a user (a step's task) is left a zombie by the pass, and
// its exit can be read by any process with the right to trace it; one that runs as root (a
// starter) is reaped at once, so whoever waits for it sees it gone.
TEST(ProcessTest, AnAdoptedTaskLeaderIsLeftAZombieAndItsExitRead) {
    int code = in_child([] {
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 10;
        Process::reapAdopted(true);
        auto orphan = [](bool asUser, int status) -> pid_t {
            int p[2];
            if (pipe(p) != 0) return -1;
            pid_t middle = fork();
            if (middle == 0) {
                pid_t g = fork();
                if (g == 0) {
                    setpgid(0, 0);
                    if (asUser && getuid() == 0 && setuid(65534) != 0) _exit(99);
                    _exit(status);
                }
                if (write(p[1], &g, sizeof g) != sizeof g) _exit(1);
                _exit(0);
            }
            pid_t g = -1;
            bool got = middle > 0 && read(p[0], &g, sizeof g) == sizeof g;
            close(p[0]);
            close(p[1]);
            if (middle > 0) waitpid(middle, nullptr, 0);
            return got ? g : -1;
        };
        pid_t task = orphan(true, 3);
        if (task <= 0) return 11;
        int ws = 0;
        uid_t uid = 0;
        if (!eventually([&] { return Process::zombieExit(task, ws, &uid); })) return 12;
        Process::reap();
        if (kill(task, 0) != 0) return 13;  // still there, a zombie
        if (!Process::zombieExit(task, ws, &uid) || !WIFEXITED(ws) || WEXITSTATUS(ws) != 3) return 14;
        if (getuid() == 0 && uid != 65534) return 15;
        if (getuid() != 0) return 0;
        pid_t starter = orphan(false, 0);
        if (starter <= 0) return 16;
        if (!eventually([&] { return Process::zombieExit(starter, ws); })) return 17;
        Process::reap();
        return kill(starter, 0) != 0 && errno == ESRCH ? 0 : 18;
    });
    EXPECT_EQ(code, 0);
}

// A subreaper takes the zombies of the processes it adopted: on the first pass, which walks every
// process, and on the next ones, which read only its own children.
TEST(ProcessTest, AdoptedZombiesAreReapedOnEveryPass) {
#ifdef ZV_TSAN_BUILD
    GTEST_SKIP() << "the thread sanitizer ends a forked child of a threaded process that starts a thread";
#endif
    int code = in_child([] {
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 10;
        Process::reapAdopted(true);
        auto state = [](pid_t pid) {
            std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
            std::string s;
            std::getline(f, s);
            size_t rp = s.rfind(')');
            return rp == std::string::npos || rp + 2 >= s.size() ? '?' : s[rp + 2];
        };
        for (int pass = 0; pass < 3; pass++) {
            int p[2];
            if (pipe(p) != 0) return 11;
            // Started from another thread than the first: the orphan still goes to the first.
            pid_t middle = -1;
            std::thread([&] {
                middle = fork();
                if (middle != 0) return;
                pid_t g = fork();
                if (g == 0) _exit(0);
                if (write(p[1], &g, sizeof g) != sizeof g) _exit(1);
                _exit(0);  // its child is adopted by the subreaper
            }).join();
            if (middle < 0) return 12;
            pid_t g = -1;
            bool got = read(p[0], &g, sizeof g) == sizeof g;
            close(p[0]);
            close(p[1]);
            waitpid(middle, nullptr, 0);
            if (!got || g <= 0) return 13;
            if (!eventually([&] { return state(g) == 'Z'; })) return 20 + pass;
            Process::reap();
            if (kill(g, 0) == 0 || errno != ESRCH) return 30 + pass;
        }
        return 0;
    });
    EXPECT_EQ(code, 0);
}
