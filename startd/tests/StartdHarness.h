// Runs the real Zelva_startd for a test: a node "n1" and a central manager "cm" on a loopback
// block of their own, named by a hosts file; a private munged; the central manager's collector is a
// TestPeer in the test process. The daemon runs as root in the foreground with its own
// communication, execute and log directories under a temporary directory.
#ifndef ZV_STARTD_TESTS_STARTDHARNESS_H
#define ZV_STARTD_TESTS_STARTDHARNESS_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FreePort.h"
#include "LoopbackBlocks.h"
#include "TempDir.h"
#include "TestEnv.h"
#include "TestLog.h"
#include "TestMunged.h"
#include "TestPaths.h"
#include "TestPeer.h"
#include "UnderParent.h"
#include "config/ConfigGeneration.h"
#include "config/HostsFile.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "model/core/Element.h"
#include "model/machine/Machine.h"
#include "security/AuthSettings.h"
#include "stream/NetRecordStream.h"
#include "stream/ZvStream.h"
#include "thread/Event.h"
#include "util/SimpleVector.h"

namespace zvtest {

// An order that sends a number with an optional int and reads one int back; the answer, or -100
// when none came, is posted on the event when the order ends.
class AskOrder : public OutboundTransAction {
public:
    AskOrder(int number, Event *done, std::vector<int> ints = {})
        : OutboundTransAction(number, SOCKET_STREAM), done_(done), ints_(std::move(ints)) {
        routeCodes(2, 4);
    }
    ~AskOrder() override { done_->do_post(answer_); }
    int do_command() override {
        stream_->encode();
        bool ok = true;
        for (int v : ints_) ok = ok && stream_->route(v);
        ok = ok && stream_->endofrecord(true);
        stream_->decode();
        int a = -100;
        ok = ok && stream_->route(a) && stream_->skiprecord();
        if (ok) answer_ = a;
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    Event *done_;
    std::vector<int> ints_;
    int answer_ = -100;
};

inline std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A TCP port free on the address.
inline int freePort(const std::string &addr) { return zvtest::free_port(addr); }

class StartdTest : public ::testing::Test {
protected:
    static inline TestMunged *munged = nullptr;
    static inline bool have_munge = false;
    static inline std::string why;

    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        munged = new TestMunged;
        have_munge = munged->start(&why);
        if (have_munge) AuthSettings::setMungeSocket(munged->socket().c_str());
        MachineQueue::retry_base_ms = 20;
        MachineQueue::retry_max_ms = 200;
        NetRecordStream::timeout_interval = zvtest::scaled_seconds(10);
    }
    static void TearDownTestSuite() {
        static SimpleVector<ZvMachine *> *held = new SimpleVector<ZvMachine *>;
        Machine::machineList(*held);
        delete munged;
        munged = nullptr;
        AuthSettings::reset();
        HostsFile::usePath("");
    }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the execute-node daemon runs only as root; the test needs root";
        if (!have_munge) GTEST_SKIP() << why;
        AuthSettings::setEnabled(true);
        // A /24 of its own per process (the negotiator's tests use 127.61.*), reused in turn so
        // repeated runs stay within it.
        static int block = 0;
        std::string net = zvtest::loopback_block("127.63");
        block = block % 120 + 1;
        nodeAddr = net + std::to_string(block * 2);
        cmAddr = net + std::to_string(block * 2 + 1);
        dir = tmp.path();
        for (const char *d : {"comm", "log", "execute", "release"})
            std::filesystem::create_directories(dir + "/" + d);
        std::ofstream(dir + "/hosts") << nodeAddr << " n1\n" << cmAddr << " cm\n";
        std::string cfg = "MACHINE_LIST = n1 cm\nCENTRAL_MANAGER_LIST = cm\nHOSTS_FILE = " + dir + "/hosts\n";
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(cfg.c_str(), "", "cm");
        ZvConfig::install(g);
        cm = std::make_unique<TestPeer>("cm", cmAddr);
        collectorPort = listenAsCollector(*cm);
        ASSERT_GT(collectorPort, 0);
        startdPort = freePort(nodeAddr);
        ASSERT_GT(startdPort, 0);
    }
    // The legs of a central manager's collector: 27, 20 (the attribute numbers of the update in
    // ints) and 120 (answered with the scheduler and preemption support types of cmTypes).
    int listenAsCollector(TestPeer &p, int port = 0) {
        p.leg(27, "StartdShutdown", TestPeer::fields(""), TestPeer::noAnswer());
        p.leg(20, "StartdInfo", &StartdTest::readUpdate, TestPeer::noAnswer());
        p.leg(120, "SendAllAdapters", &StartdTest::readUpdate, [this](ZvStream &s, const PeerRecord &, int) {
            s.encode();
            int a = 17038, b = 17080, end = 4001;
            Element *sched = Element::allocate_int(cmTypes[0]);
            Element *pre = Element::allocate_int(cmTypes[1]);
            bool ok = s.route(a) && Element::route_encode(s, sched) && s.route(b) &&
                      Element::route_encode(s, pre) && s.route(end) && s.endofrecord(true);
            sched->deallocate();
            pre->deallocate();
            return ok;
        });
        return p.listen(port);
    }
    // A machine record in a datum: its context header, then number and element pairs up to 4001.
    static bool readUpdate(ZvStream &s, PeerRecord &r) {
        s.decode();
        datum d;
        if (!s.route(d) || !s.skiprecord()) return false;
        ZvStream in(d);
        free(d.dptr);
        in.decode();
        in.setRouteFlag(static_cast<unsigned>(0x43000000 | r.number));
        int type = 0, sub = 0;
        if (!in.route(type) || !in.route(sub)) return false;
        for (;;) {
            int spec = 0;
            if (!in.route(spec)) return false;
            if (spec == 4001) return true;
            Element *e = nullptr;
            if (!Element::route_decode(in, e)) return false;
            r.ints.push_back(spec);
            if (spec == 25091) {
                string text;
                r.strings.push_back(e->to_string(text).c_str());
            }
            // Architecture and operating system, in this order, stay for the test to read.
            if (spec == 25006 || spec == 25054)
                r.elements.push_back(e);
            else
                zv_release_element(e);
        }
    }

    void TearDown() override {
        endProcesses();
        std::string err = slurp(dir + "/stderr");
        for (const char *bad : {"AddressSanitizer", "runtime error:", "LeakSanitizer"})
            EXPECT_EQ(err.find(bad), std::string::npos) << err;
        {
            std::string l = slurp(logPath());
            size_t at = l.find("LOCK ORDER:");
            EXPECT_EQ(at, std::string::npos) << l.substr(at == std::string::npos ? 0 : at, 2000);
        }
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(dir, ec))
            if (e.path().filename().string().rfind("asan.", 0) == 0) ADD_FAILURE() << slurp(e.path());
        cm.reset();
    }

    // A process's fields from /proc: state, parent, process group, session and start time (clock
    // ticks since boot); false when it is gone.
    struct ProcStat {
        char state = 0;
        pid_t ppid = 0, pgrp = 0, sid = 0;
        unsigned long long start = 0;
    };
    static bool procStat(pid_t p, ProcStat &out) {
        std::istringstream in(zvtest::stat_fields("/proc/" + std::to_string(p) + "/stat"));
        std::string field;
        std::vector<std::string> f;
        while (in >> field) f.push_back(field);
        // After the name: state is the first field, the start time the twentieth.
        if (f.size() < 20) return false;
        out.state = f[0][0];
        out.ppid = atoi(f[1].c_str());
        out.pgrp = atoi(f[2].c_str());
        out.sid = atoi(f[3].c_str());
        out.start = std::stoull(f[19]);
        return true;
    }
    // Signals the process of that number only while it is the one that started then: its number
    // may be another program's by now.
    static void signalIfSame(pid_t p, unsigned long long start, int sig) {
        int fd = static_cast<int>(syscall(SYS_pidfd_open, p, 0));
        if (fd < 0) return;
        ProcStat s;
        if (procStat(p, s) && s.start == start) syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
        close(fd);
    }
    // A process's start time, 0 when it is gone; a zombie counts as gone.
    static unsigned long long startTimeOf(pid_t p) {
        ProcStat s;
        return procStat(p, s) && s.state != 'Z' && s.state != 'X' ? s.start : 0;
    }

    // Ends every process this case started, whatever failed: the daemon (or the subreaper above
    // its stand-in master), each process whose environment names this case's configuration (the
    // starters of this daemon and of any daemon the case ran before) or whose working directory
    // is in the case's own (a task whose starter is gone), what runs below any of them and what
    // shares a session or process group with one. Each is stopped when found, so that none forks
    // or moves past the search, then all are killed, and the case waits until each has ended.
    // Nothing is taken by name: other programs run the same daemons at the same time.
    void endProcesses() {
        // A case skipped before it had a directory started nothing.
        if (dir.empty()) return;
        const std::string mark = "ZELVA_CONFIG=" + configPath() + '\0';
        const std::string own = std::filesystem::weakly_canonical(dir).string() + "/";
        auto inOwnDir = [&](pid_t p) {
            std::error_code ec;
            std::string cwd =
                std::filesystem::read_symlink("/proc/" + std::to_string(p) + "/cwd", ec).string();
            return !ec && (cwd + "/").compare(0, own.size(), own) == 0;
        };
        std::set<pid_t> mine = {getpid()};
        for (pid_t p = getppid(); p > 1 && mine.insert(p).second;) {
            ProcStat s;
            p = procStat(p, s) ? s.ppid : 0;
        }
        std::map<pid_t, unsigned long long> found;
        auto take = [&](pid_t p, const ProcStat &s) {
            if (mine.count(p) || found.count(p)) return false;
            found[p] = s.start;
            signalIfSame(p, s.start, SIGSTOP);
            return true;
        };
        for (int pass = 0; pass < 100; pass++) {
            std::map<pid_t, ProcStat> all;
            std::error_code ec;
            for (auto &e : std::filesystem::directory_iterator("/proc", ec)) {
                pid_t p = atoi(e.path().filename().c_str());
                ProcStat s;
                if (p > 1 && procStat(p, s) && s.state != 'Z' && s.state != 'X') all[p] = s;
            }
            bool grew = false;
            for (auto &[p, s] : all)
                if (p == pid || inOwnDir(p) ||
                    slurp("/proc/" + std::to_string(p) + "/environ").find(mark) != std::string::npos)
                    grew |= take(p, s);
            for (bool more = true; more;) {
                more = false;
                for (auto &[p, s] : all)
                    if (!found.count(p) && (found.count(s.ppid) || found.count(s.pgrp) || found.count(s.sid)))
                        more |= take(p, s);
                grew |= more;
            }
            if (!grew) break;
        }
        for (auto &[p, start] : found) signalIfSame(p, start, SIGKILL);
        // What is still in the group of a daemon not yet reaped (once reaped, its number may name
        // another program's group).
        if (group > 0 && group == pid) kill(-group, SIGKILL);
        if (pid > 0) waitpid(pid, nullptr, 0);
        auto left = [&] {
            std::string out;
            for (auto &[p, start] : found)
                if (startTimeOf(p) == start) out += " " + std::to_string(p);
            return out;
        };
        EXPECT_TRUE(eventually([&] { return left().empty(); }))
            << "processes of the case still run:" << left();
    }

    // The stand-in starters that ran, by the events files they left.
    std::vector<int> starterPids() const {
        std::vector<int> out;
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(dir + "/comm", ec)) {
            std::string n = e.path().filename().string();
            if (n.rfind("starter.", 0) == 0) out.push_back(atoi(n.c_str() + 8));
        }
        return out;
    }
    std::string events(int starter) const {
        return slurp(dir + "/comm/starter." + std::to_string(starter) + ".events");
    }
    std::string configPath() const { return dir + "/Zelva_config"; }
    std::string logPath() const { return dir + "/log/StartdLog"; }
    std::string log() const { return slurp(logPath()) + slurp(dir + "/stderr"); }

    // The node's configuration; extra lines come last (a later line wins), drop removes a keyword.
    void writeConfig(const std::string &extra = "", const std::string &drop = "") {
        std::vector<std::pair<std::string, std::string>> kv = {
            {"HOSTS_FILE", dir + "/hosts"},
            {"MACHINE_LIST", "n1 cm"},
            {"CENTRAL_MANAGER_LIST", "cm"},
            {"MUNGE_SOCKET", munged->socket()},
            {"STARTER", zvTestBinDir() + "/zv_test_starter"},
            {"RELEASEDIR", dir + "/release"},
            {"EXECUTE", dir + "/execute"},
            {"COMM", dir + "/comm"},
            {"LOG", dir + "/log"},
            {"STARTD_LOG", logPath()},
            {"STARTD_DEBUG", "D_FULLDEBUG D_STARTD"},
            {"STARTD_STREAM_PORT", std::to_string(startdPort)},
            {"COLLECTOR_STREAM_PORT", std::to_string(collectorPort)},
            {"OUTBOUND_RETRY_BASE", "1"},
            {"OUTBOUND_RETRY_CAP", "1"},
        };
        std::ofstream c(configPath());
        for (auto &p : kv)
            if (p.first != drop) c << p.first << " = " << p.second << "\n";
        c << extra;
    }

    // The daemon's program, arguments, environment and output files, made before the fork: the
    // test process has threads (its stand-in peers), so its forked children only make system calls.
    struct Exec {
        std::vector<std::string> args, env;
        std::vector<char *> argv, envp;
        int out = -1, err = -1;
        ~Exec() {
            for (int fd : {out, err})
                if (fd >= 0) close(fd);
        }
        [[noreturn]] void run() {
            dup2(out, 1);
            dup2(err, 2);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    };
    std::unique_ptr<Exec> daemonExec(const std::vector<std::string> &args) {
        auto x = std::make_unique<Exec>();
        x->args.push_back(zvTestBinDir() + "/Zelva_startd");
        x->args.insert(x->args.end(), args.begin(), args.end());
        x->env = {"ZELVA_CONFIG=" + configPath(), "ZELVA_HOSTNAME=n1", "PATH=/usr/bin:/bin",
                  "ZV_SHARE_DIR=" + zvTestShareDir(),
                  // The daemon's starters have this environment, and their standard error is
                  // /dev/null: sanitizer reports go to files the test reads. A starter ends by
                  // exit() wherever its step ends: what is still allocated then is no leak.
                  "ASAN_OPTIONS=detect_leaks=0:log_path=" + dir + "/asan",
                  "UBSAN_OPTIONS=print_stacktrace=1:log_path=" + dir + "/asan",
                  // The lock order is checked in every build the tests run.
                  "ZV_LOCK_ORDER=1"};
        // A thread-sanitizer report goes where the test's own go (./zv tsan collects them there).
        if (const char *t = getenv("TSAN_OPTIONS")) x->env.push_back(std::string("TSAN_OPTIONS=") + t);
        for (auto &a : x->args) x->argv.push_back(a.data());
        x->argv.push_back(nullptr);
        for (auto &e : x->env) x->envp.push_back(e.data());
        x->envp.push_back(nullptr);
        x->out = open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        x->err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return x;
    }

    pid_t start(std::vector<std::string> args = {"-f"}) {
        std::unique_ptr<Exec> x = daemonExec(args);
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            // A group of its own: the daemon's starters go with it when the test ends.
            setpgid(0, 0);
            x->run();
        }
        setpgid(pid, pid);
        group = pid;
        return pid;
    }
    // The daemon as the child of a stand-in master (master), under a subreaper (pid) that takes
    // the daemon in when the test kills that process, as a supervisor above the masters would;
    // the subreaper ends with the daemon's exit status (122: it never saw the daemon).
    pid_t startUnderMaster(std::vector<std::string> args = {"-f"}) {
        std::unique_ptr<Exec> x = daemonExec(args);
        UnderParent u = start_under_parent([&] { x->run(); }, true);
        pid = group = u.subreaper;
        master = u.parent;
        daemon = u.child;
        return daemon;
    }
    // The exit status, 200 + signal, or -1 when the daemon did not end within the bound.
    int waitExit(int ms = 30000) {
        int status = 0;
        bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
        if (!ended) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
    }
    bool logHas(const std::string &text, int ms = 20000) {
        return eventually([&] { return log().find(text) != std::string::npos; }, ms);
    }
    bool serving() {
        return logHas("Set POLLS_PER_UPDATE") && eventually([&] { return ask(20) != -100; });
    }
    // Sends a transaction to the daemon from the central manager's address; its answer or -100.
    int ask(int number, std::vector<int> ints = {}) {
        Event done;
        cm->send(new AskOrder(number, &done, std::move(ints)), nodeAddr, startdPort);
        return done.wait();
    }

    TempDir tmp{"zv-startd"};
    std::string dir, nodeAddr, cmAddr;
    std::unique_ptr<TestPeer> cm;
    int collectorPort = -1, startdPort = -1;
    // Hold-and-defer, no preemption support; changed by a case while the collector's legs read it.
    std::atomic<int> cmTypes[2] = {3, 0};
    pid_t pid = -1;
    pid_t master = -1, daemon = -1;
    pid_t group = -1;
};

}  // namespace zvtest

#endif
