// The master as a program: the real Zelva_master, started as root from a test configuration, runs
// stand-in daemons (zv_stand_in_daemon) that record their command lines and signals in the
// communication directory and exit or die on order; mail goes to a sink directory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FreePort.h"
#include "LoopbackBlocks.h"
#include "SuiteMunged.h"
#include "TempDir.h"
#include "TestEnv.h"
#include "TestMunged.h"
#include "TestPaths.h"
#include "TestPeer.h"
#include "TestUsers.h"
#include "config/ConfigGeneration.h"
#include "config/HostsFile.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "model/core/Element.h"
#include "security/AuthSettings.h"
#include "util/SimpleVector.h"

using namespace zvtest;
namespace fs = std::filesystem;

namespace {

const std::string BIN = zvTestBinDir();

std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The bound stretches with the load, as the harness's own waits do.
bool waitUntil(const std::function<bool()> &cond, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<long long>(ms * zvtest::time_scale()));
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// A free TCP and UDP port on the address.
int freePort(const std::string &addr) { return zvtest::free_port(addr); }

struct Node {
    std::string name, addr, dir;
    pid_t pid = -1;
    std::string comm() const { return dir + "/comm"; }
    std::string log() const { return dir + "/log"; }
    std::string config() const { return dir + "/Zelva_config"; }
    std::string masterLog() const { return log() + "/MASTERLog"; }
};

class MasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the master runs only as root; the test needs root";
        mkdir((tmp / "mail").c_str(), 0755);
        std::ofstream(tmp / "mailer") << "#!/bin/sh\nf=" << (tmp / "mail") << "/m.$$.$(date +%s%N)\n"
                                      << "cat > \"$f.tmp\" && mv \"$f.tmp\" \"$f\"\n";
        chmod((tmp / "mailer").c_str(), 0755);
    }
    void TearDown() override {
        for (auto &n : nodes) stop(n);
    }

    // A machine of the test: a private block of 127/8 per test program run.
    Node &node(const std::string &name, int k) {
        Node n;
        n.name = name;
        n.addr = zvtest::loopback_block("127.44") + std::to_string(k);
        n.dir = tmp / name;
        fs::create_directories(n.comm());
        fs::create_directories(n.log());
        chmod(n.comm().c_str(), 01777);
        nodes.push_back(n);
        return nodes.back();
    }
    void hostsFile() {
        std::ofstream h(tmp / "hosts");
        for (auto &n : nodes) h << n.addr << " " << n.name << "\n";
    }
    void ports() {
        for (const char *k : {"MASTER", "NEGOTIATOR", "SCHEDD", "STARTD"}) port[k] = freePort(nodes[0].addr);
        port["MASTER_DGRAM"] = port["MASTER"];
    }
    // The configuration of one node; extra lines are added last (a later line wins).
    void writeConfig(const Node &n, const std::string &extra = "", const std::string &cms = "") {
        std::ofstream c(n.config());
        std::string machines;
        for (auto &m : nodes) machines += m.name + " ";
        if (!munge_socket.empty()) c << "MUNGE_SOCKET = " << munge_socket << "\n";
        c << "HOSTS_FILE = " << (tmp / "hosts") << "\n"
          << "CENTRAL_MANAGER_LIST = " << (cms.empty() ? nodes[0].name : cms) << "\n"
          << "MACHINE_LIST = " << machines << "\n"
          << "ZELVA_ADMIN = root\n"
          << "MAIL_PROGRAM = " << (tmp / "mailer") << "\n"
          << "PublishObituaries = 1\nLines = 5\nSTART_DAEMONS = true\nSTARTD_RUNS_HERE = true\n"
          << "SCHEDD_RUNS_HERE = true\nKBDD_RUNS_HERE = false\nRESTARTS_PER_HOUR = 3\n"
          << "JOB_LIMIT_POLICY = 60\nJOB_ACCT_Q_POLICY = 60\n"
          << "MASTER = " << BIN << "/Zelva_master\n";
        for (const char *d : {"NEGOTIATOR", "SCHEDD", "STARTD", "STARTER", "KBDD"})
            c << d << " = " << BIN << "/zv_stand_in_daemon\n";
        c << "COMM = " << n.comm() << "\nLOG = " << n.log() << "\nSPOOL = " << n.dir
          << "\nEXECUTE = " << n.dir << "\n";
        for (const char *d : {"MASTER", "NEGOTIATOR", "SCHEDD", "STARTD", "STARTER", "KBDD"}) {
            std::string lower = d;
            c << d << "_LOG = " << n.log() << "/" << d << "Log\n";
        }
        c << "MASTER_DEBUG = D_FULLDEBUG\n"
          << "MASTER_STREAM_PORT = " << port["MASTER"] << "\nMASTER_DGRAM_PORT = " << port["MASTER_DGRAM"]
          << "\n"
          << "NEGOTIATOR_STREAM_PORT = " << port["NEGOTIATOR"] << "\nSCHEDD_STREAM_PORT = " << port["SCHEDD"]
          << "\n"
          << "STARTD_STREAM_PORT = " << port["STARTD"] << "\n"
          << extra;
    }
    // Starts the master of a node in the foreground; its output goes to files in the node's dir.
    pid_t start(Node &n, std::vector<std::string> args = {"-f"}, std::vector<std::string> env = {}) {
        // Sanitizer reports of the master and its daemons go to files the test reads.
        std::vector<std::string> e = {"ZELVA_CONFIG=" + n.config(), "ZELVA_HOSTNAME=" + n.name,
                                      "ZV_SHARE_DIR=" + zvTestShareDir(),
                                      "ASAN_OPTIONS=detect_leaks=0:log_path=" + n.dir + "/asan",
                                      "UBSAN_OPTIONS=print_stacktrace=1:log_path=" + n.dir + "/asan"};
        // The test's entries take the place of the defaults of the same name.
        for (const std::string &x : env) {
            std::string key = x.substr(0, x.find('=') + 1);
            e.erase(std::remove_if(e.begin(), e.end(),
                                   [&](const std::string &d) { return d.rfind(key, 0) == 0; }),
                    e.end());
            e.push_back(x);
        }
        // All of it is made before the fork: the test has threads (its stand-in peers), and a
        // forked child of a threaded process only makes system calls until its exec.
        std::vector<char *> ev, av;
        for (auto &s : e) ev.push_back(s.data());
        ev.push_back(nullptr);
        std::string prog = BIN + "/Zelva_master";
        av.push_back(prog.data());
        for (auto &a : args) av.push_back(a.data());
        av.push_back(nullptr);
        int out = open((n.dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open((n.dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out, 1);
            dup2(err, 2);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            setpgid(0, 0);
            execve(prog.c_str(), av.data(), ev.data());
            _exit(127);
        }
        for (int fd : {out, err})
            if (fd >= 0) close(fd);
        n.pid = pid;
        return pid;
    }
    // Waits for the master's end; its exit status, or 200 + signal, or -1 when it did not end.
    int waitExit(Node &n, int ms = 30000) {
        int status = 0;
        bool ended = waitUntil([&] { return waitpid(n.pid, &status, WNOHANG) == n.pid; }, ms);
        if (!ended) return -1;
        n.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
    }
    void stop(Node &n) {
        if (n.pid <= 0) return;
        kill(n.pid, SIGTERM);
        if (waitExit(n, 20000) < 0) {
            kill(-n.pid, SIGKILL);
            waitpid(n.pid, nullptr, 0);
        }
        // Stand-ins left by a master that did not stop them.
        for (auto &l : eventLines(n, "Zelva_negotiator")) killStart(l);
        for (const char *d : {"Zelva_schedd", "Zelva_startd", "Zelva_kbdd"})
            for (auto &l : eventLines(n, d)) killStart(l);
        n.pid = -1;
        // A sanitizer's report fails the test.
        std::error_code ec;
        for (auto &f : fs::directory_iterator(n.dir, ec))
            if (f.path().filename().string().rfind("asan.", 0) == 0) {
                std::ifstream in(f.path());
                std::stringstream text;
                text << in.rdbuf();
                ADD_FAILURE() << f.path() << ":\n" << text.str();
            }
        std::ifstream err(n.dir + "/stderr");
        std::stringstream text;
        text << err.rdbuf();
        for (const char *bad : {"AddressSanitizer", "runtime error:", "LeakSanitizer"})
            EXPECT_EQ(text.str().find(bad), std::string::npos) << text.str();
    }
    static void killStart(const std::string &line) {
        if (line.find(" start") == std::string::npos) return;
        int pid = atoi(line.c_str());
        if (pid > 1) kill(pid, SIGKILL);
    }
    std::vector<std::string> eventLines(const Node &n, const std::string &daemon) {
        std::vector<std::string> out;
        std::ifstream f(n.comm() + "/" + daemon + ".events");
        std::string l;
        while (std::getline(f, l)) out.push_back(l);
        return out;
    }
    int count(const Node &n, const std::string &daemon, const std::string &what) {
        int k = 0;
        for (auto &l : eventLines(n, daemon)) k += l.find(" " + what) != std::string::npos;
        return k;
    }
    int lastPid(const Node &n, const std::string &daemon) {
        int pid = -1;
        for (auto &l : eventLines(n, daemon))
            if (l.find(" start") != std::string::npos) pid = atoi(l.c_str());
        return pid;
    }
    void order(const Node &n, const std::string &daemon, const std::string &what) {
        std::ofstream(n.comm() + "/" + daemon + ".order") << what << "\n";
    }
    std::vector<std::string> mails() {
        std::vector<std::string> out;
        for (auto &e : fs::directory_iterator(tmp / "mail"))
            if (e.path().extension() != ".tmp") out.push_back(slurp(e.path()));
        return out;
    }
    int mailsWith(const std::string &text) {
        int k = 0;
        for (auto &m : mails()) k += m.find(text) != std::string::npos;
        return k;
    }
    std::string output(const Node &n) {
        return slurp(n.dir + "/stdout") + slurp(n.dir + "/stderr") + slurp(n.masterLog());
    }

    TempDir tmp{"zv-master"};
    std::string munge_socket;  // written into each configuration when set
    std::vector<Node> nodes;
    std::map<std::string, int> port;
};

// One machine running the negotiator, the job queue daemon and the execute-node daemon.
class OneNode : public MasterTest {
protected:
    // The master checks at its start that the credential daemon answers.
    static SuiteMunged suite;
    static void SetUpTestSuite() { suite.start(); }
    static void TearDownTestSuite() { suite.stop(); }
    void SetUp() override {
        MasterTest::SetUp();
        if (IsSkipped()) return;
        if (!suite.ok) GTEST_SKIP() << suite.why;
        munge_socket = suite.munged->socket();
        nodes.reserve(4);
        node("m1", 1);
        hostsFile();
        ports();
    }
    Node &m() { return nodes[0]; }
    bool allStarted() {
        return count(m(), "Zelva_negotiator", "start") >= 1 && count(m(), "Zelva_schedd", "start") >= 1 &&
               count(m(), "Zelva_startd", "start") >= 1;
    }
};

SuiteMunged OneNode::suite;

TEST_F(OneNode, StartsEachKindWithItsCommandLineAndStopsAllOnSigterm) {
    writeConfig(m(), "KBDD_RUNS_HERE = true\nSTARTD_COREDUMP_DIR = " + m().dir + "\nKBDD_COREDUMP_DIR =\n");
    start(m(), {"-f", "-d"});
    ASSERT_TRUE(waitUntil([&] { return allStarted() && count(m(), "Zelva_kbdd", "start") == 1; }))
        << output(m());
    std::string c = m().comm();
    EXPECT_NE(eventLines(m(), "Zelva_startd")[0].find(" start -f -d -C " + m().dir + " -c " + c +
                                                      " PATH=/bin:/usr/bin"),
              std::string::npos)
        << eventLines(m(), "Zelva_startd")[0];
    EXPECT_NE(eventLines(m(), "Zelva_schedd")[0].find(" start -f -c " + c + " -C /tmp PATH=/bin:/usr/bin"),
              std::string::npos)
        << eventLines(m(), "Zelva_schedd")[0];
    EXPECT_NE(eventLines(m(), "Zelva_negotiator")[0].find(" start -f -c " + c + " -C /tmp "),
              std::string::npos);
    EXPECT_NE(eventLines(m(), "Zelva_kbdd")[0].find(" start -f -c " + c + " PATH="), std::string::npos)
        << eventLines(m(), "Zelva_kbdd")[0];
    ASSERT_EQ(0, kill(m().pid, SIGTERM));
    EXPECT_EQ(0, waitExit(m()));
    // The master does not wait for its daemons' ends: each notes its SIGTERM a moment later.
    for (const char *d : {"Zelva_negotiator", "Zelva_schedd", "Zelva_startd", "Zelva_kbdd"})
        EXPECT_TRUE(waitUntil([&] { return count(m(), d, "term") == 1; })) << d;
    EXPECT_EQ(0u, mails().size()) << "a daemon the master stops is not mourned";
}

// A daemon that does not answer its SIGTERM holds the master's stop only for a bound: it is killed
// then, and the master ends.
TEST_F(OneNode, ADaemonDeafToSigtermIsKilledAndTheMasterEnds) {
    order(m(), "Zelva_schedd", "deaf");
    writeConfig(m(), "");
    start(m());
    ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
    int deaf = lastPid(m(), "Zelva_schedd");
    ASSERT_EQ(0, kill(m().pid, SIGTERM));
    EXPECT_EQ(0, waitExit(m(), 180000)) << output(m());
    EXPECT_EQ(1, count(m(), "Zelva_schedd", "term"));
    EXPECT_NE(output(m()).find("Zelva_schedd (pid " + std::to_string(deaf) +
                               ") did not end within 60 seconds of its SIGTERM; it is sent SIGKILL."),
              std::string::npos)
        << output(m());
    EXPECT_NE(0, kill(deaf, 0)) << "the deaf daemon outlived the master";
}

// The master's own locks in the usual lock lines: the daemon table, the shutdown flag and each
// daemon's record, named as the administrator reads them.
TEST_F(OneNode, LocksAreTracedByNameAtTheLockingFlag) {
    writeConfig(m(), "MASTER_DEBUG = D_FULLDEBUG D_LOCKING\n");
    start(m());
    ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
    ASSERT_EQ(0, kill(m().pid, SIGTERM));
    ASSERT_EQ(0, waitExit(m()));
    std::string log = slurp(m().masterLog());
    for (const char *line : {
             "LOCK: (void Master::terminateDaemons()) Attempting to lock daemon_list_lock for write.  "
             "Current "
             "state is Unlocked, 0 shared locks",
             "void Master::terminateDaemons() : Got daemon_list_lock write lock.",
             "LOCK: (void Master::terminateDaemons()) Releasing lock on daemon_list_lock.",
             "LOCK: (void Master::sigShutdown()) Attempting to lock shutting_down_lock for write.",
             "Attempting to lock shutting_down_lock for read.",
             "LOCK: (void DaemonProcess::terminateDaemon()) Attempting to lock Zelva_startd for write.",
             "DaemonProcess::runDaemon()) Releasing lock on Zelva_schedd.",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(OneNode, KilledBySigkillIsRestartedWithoutObituary) {
    writeConfig(m());
    start(m());
    ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
    int first = lastPid(m(), "Zelva_startd");
    ASSERT_EQ(0, kill(first, SIGKILL));
    ASSERT_TRUE(waitUntil([&] { return count(m(), "Zelva_startd", "start") == 2; })) << output(m());
    EXPECT_NE(first, lastPid(m(), "Zelva_startd"));
    EXPECT_EQ(0u, mails().size());
    EXPECT_NE(output(m()).find("\"Zelva_startd\" on \"m1\" died due to signal 9, attempting to restart"),
              std::string::npos);
}

// A mail program that never takes its mail holds up neither the supervision nor the stop.
TEST_F(OneNode, AMailProgramThatIsAFifoStopsNothing) {
    std::string fifo = tmp / "mailfifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0755));
    // Each exit waits for the job queue daemon's start: the master's end must then stop it.
    order(m(), "Zelva_startd", "exit 3 after Zelva_schedd");
    writeConfig(m(), "RESTARTS_PER_HOUR = 1\nMAIL_PROGRAM = " + fifo + "\n");
    start(m());
    EXPECT_EQ(0, waitExit(m())) << output(m());
    EXPECT_TRUE(waitUntil([&] { return count(m(), "Zelva_schedd", "term") == 1; })) << output(m());
    EXPECT_NE(output(m()).find("not sent: the mail program " + fifo + " is not a regular file"),
              std::string::npos)
        << output(m());
}

// A mail program that takes nothing and never ends delays no restart, and nothing it started
// outlives its bound.
TEST_F(OneNode, AHangingMailProgramDelaysNoRestartAndLeavesNothingBehind) {
    std::string pids = tmp / "mail-pids";
    std::string hang = tmp / "hang-mailer";
    std::ofstream(hang) << "#!/bin/sh\nsleep 600 &\necho $! >> " << pids << "\nwait\n";
    chmod(hang.c_str(), 0755);
    writeConfig(m(), "MAIL_PROGRAM = " + hang + "\n");
    start(m());
    ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
    ASSERT_EQ(0, kill(lastPid(m(), "Zelva_startd"), SIGUSR2));
    // The restart comes while the mail program still hangs.
    ASSERT_TRUE(waitUntil([&] { return count(m(), "Zelva_startd", "start") == 2; })) << output(m());
    EXPECT_EQ(std::string::npos, output(m()).find("not sent")) << output(m());
    ASSERT_TRUE(waitUntil([&] { return output(m()).find("not sent") != std::string::npos; }, 90000))
        << output(m());
    EXPECT_NE(output(m()).find("did not end within"), std::string::npos) << output(m());
    std::stringstream in(slurp(pids));
    int child = 0, seen = 0;
    while (in >> child) {
        seen++;
        EXPECT_TRUE(waitUntil([&] { return kill(child, 0) != 0; })) << "the mail program's child " << child;
    }
    EXPECT_EQ(1, seen);
}

// An obituary whose mail program never reads holds no stop: the master ends the program with its
// group as it stops, before the program's own bound has come.
TEST_F(OneNode, AStopEndsAnObituaryMailProgramThatNeverReads) {
    std::string pids = tmp / "deaf-mail-pids";
    std::string deaf = tmp / "deaf-mailer";
    std::ofstream(deaf) << "#!/bin/sh\nsleep 600 &\necho $! >> " << pids << "\nwait\n";
    chmod(deaf.c_str(), 0755);
    writeConfig(m(), "MAIL_PROGRAM = " + deaf + "\n");
    start(m());
    ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
    ASSERT_EQ(0, kill(lastPid(m(), "Zelva_startd"), SIGUSR2));
    ASSERT_TRUE(waitUntil([&] { return !slurp(pids).empty(); })) << output(m());
    ASSERT_EQ(0, kill(m().pid, SIGTERM));
    EXPECT_EQ(0, waitExit(m(), 90000)) << output(m());
    EXPECT_EQ(std::string::npos, output(m()).find("did not end within")) << output(m());
    int child = atoi(slurp(pids).c_str());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(waitUntil([&] { return kill(child, 0) != 0; })) << "the mail program's child " << child;
}

struct BudgetCase {
    int limit;
    int starts;  // the first start and the restarts the budget allows
};

class Budget : public OneNode, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(Budget, ExitingDaemonIsMournedOnceRestartedWithinItsBudgetThenTheMasterEnds) {
    BudgetCase bc = GetParam();
    // Each exit waits for the job queue daemon's start: the master's end must then stop it.
    order(m(), "Zelva_startd", "exit 3 after Zelva_schedd");
    writeConfig(m(), "RESTARTS_PER_HOUR = " + std::to_string(bc.limit) + "\n");
    start(m());
    EXPECT_EQ(0, waitExit(m())) << output(m());
    EXPECT_EQ(bc.starts, count(m(), "Zelva_startd", "start"));
    EXPECT_EQ(1, mailsWith("\"Zelva_startd\" on \"m1\" exited with status 3")) << output(m());
    EXPECT_EQ(1, mailsWith("has exceeded " + std::to_string(bc.limit) + " restarts/hour for [Zelva_startd]"));
    EXPECT_EQ(1, mailsWith("HELP!"));
    // The master's shutdown stops the daemons still running.
    EXPECT_TRUE(waitUntil([&] { return count(m(), "Zelva_schedd", "term") == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Limits, Budget, ::testing::Values(BudgetCase{0, 1}, BudgetCase{3, 4}));

TEST_F(OneNode, ObituaryCarriesTheEndOfTheDaemonsLog) {
    std::ofstream(m().log() + "/STARTDLog") << "line one\nline two\nthe last words\n";
    order(m(), "Zelva_startd", "exit 3");
    writeConfig(m(), "RESTARTS_PER_HOUR = 0\nLines = 2\n");
    start(m());
    EXPECT_EQ(0, waitExit(m()));
    std::string obit;
    for (auto &mail : mails())
        if (mail.find("exited with status 3") != std::string::npos) obit = mail;
    EXPECT_NE(obit.find("***** The last 2 lines of the \"Zelva_startd\" logfile follow: *****"),
              std::string::npos)
        << obit;
    EXPECT_NE(obit.find("line two\nthe last words\n"), std::string::npos) << obit;
    EXPECT_EQ(obit.find("line one"), std::string::npos) << obit;
}

TEST_F(OneNode, SecondMasterOnTheNodeIsNotStarted) {
    writeConfig(m());
    start(m());
    ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
    nodes.push_back(m());
    Node &second = nodes.back();
    second.dir = tmp / "second";
    fs::create_directories(second.dir);
    fs::copy_file(m().config(), second.config());
    start(second);
    EXPECT_EQ(1, waitExit(second));
    std::string out = slurp(second.dir + "/stdout") + slurp(second.dir + "/stderr");
    EXPECT_NE(out.find("Zelvane is already running on this machine."), std::string::npos) << out;
    EXPECT_NE(out.find("\tZelva_master\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Zelvane not started."), std::string::npos) << out;
    // The running one is untouched.
    EXPECT_EQ(0, kill(m().pid, 0));
    EXPECT_EQ(0, count(m(), "Zelva_startd", "term"));
}

// A name the configuration does not know, or one the hosts file lacks, has no address of its own:
// it is told as such, not taken for the running daemons of another machine of the host.
TEST_F(OneNode, AnUnknownNameIsNotTakenForAnotherMachinesRunningDaemons) {
    writeConfig(m());
    start(m());
    ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
    struct Case {
        const char *extra, *line;
    };
    int round = 0;
    for (const Case &c :
         {Case{"", "This machine's name m9 is not a label of the configuration"},
          Case{"MACHINE_LIST = m1 m9\n", "This machine's name m9 is not in the hosts file "}}) {
        nodes.push_back(m());
        Node &other = nodes.back();
        other.name = "m9";
        other.dir = tmp / ("m9-" + std::to_string(++round));
        fs::create_directories(other.dir);
        fs::copy_file(m().config(), other.config());
        std::ofstream(other.config(), std::ios::app) << c.extra;
        start(other);
        EXPECT_EQ(1, waitExit(other)) << c.line;
        std::string out = slurp(other.dir + "/stdout") + slurp(other.dir + "/stderr");
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(out.find("already running"), std::string::npos) << out;
        nodes.pop_back();
    }
    // m1 runs on, untouched.
    EXPECT_EQ(0, kill(m().pid, 0));
    EXPECT_EQ(0, count(m(), "Zelva_startd", "term"));
}

// 0, the sample's default, is no invalid JOB_LIMIT_POLICY: neither the start nor a re-reading
// warns about it; a negative value is warned about at both.
TEST_F(OneNode, JobLimitPolicyIsWarnedAboutOnlyWhenNegative) {
    for (const char *value : {"0", "-1"}) {
        // Each round starts from no events and no log.
        for (const char *d : {"Zelva_negotiator", "Zelva_schedd", "Zelva_startd"})
            fs::remove(m().comm() + "/" + d + ".events");
        fs::remove(m().masterLog());
        writeConfig(m(), std::string("JOB_LIMIT_POLICY = ") + value + "\n");
        const std::string warning =
            std::string("Value specified for JOB_LIMIT_POLICY (") + value + ") is invalid";
        auto told = [&](const std::string &text) {
            int k = 0;
            for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1))
                k++;
            return k;
        };
        start(m());
        ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
        int at_start = told(output(m())), logged = told(slurp(m().masterLog()));
        ASSERT_EQ(0, kill(m().pid, SIGHUP));
        // The daemons hear the SIGHUP after the master has read the configuration again.
        ASSERT_TRUE(waitUntil([&] { return count(m(), "Zelva_startd", "hup") == 1; })) << output(m());
        int reread = told(slurp(m().masterLog())) - logged;
        if (std::string(value) == "0") {
            EXPECT_EQ(0, at_start) << output(m());
            EXPECT_EQ(0, reread) << output(m());
        } else {
            EXPECT_GT(at_start, 0) << output(m());
            EXPECT_EQ(1, reread) << output(m());
        }
        stop(m());
    }
}

TEST_F(OneNode, SighupStartsAndStopsDaemonsAsTheRunFlagsChange) {
    writeConfig(m());
    start(m());
    ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
    writeConfig(m(), "KBDD_RUNS_HERE = true\nSCHEDD_RUNS_HERE = false\n");
    ASSERT_EQ(0, kill(m().pid, SIGHUP));
    EXPECT_TRUE(waitUntil([&] {
        return count(m(), "Zelva_kbdd", "start") == 1 && count(m(), "Zelva_schedd", "term") == 1 &&
               count(m(), "Zelva_startd", "hup") == 1 && count(m(), "Zelva_negotiator", "hup") == 1;
    })) << output(m());
    EXPECT_EQ(1, count(m(), "Zelva_schedd", "start"));
    EXPECT_EQ(0u, mails().size());
}

TEST_F(OneNode, SigintRestartsEveryDaemonUnderTheSameMaster) {
    writeConfig(m());
    start(m());
    ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
    pid_t master = m().pid;
    ASSERT_EQ(0, kill(master, SIGINT));
    EXPECT_TRUE(waitUntil([&] {
        for (const char *d : {"Zelva_negotiator", "Zelva_schedd", "Zelva_startd"})
            if (count(m(), d, "term") != 1 || count(m(), d, "start") != 2) return false;
        return true;
    })) << output(m());
    int status;
    EXPECT_EQ(0, waitpid(master, &status, WNOHANG)) << "the master keeps running";
    EXPECT_EQ(0u, mails().size());
}

struct Refusal {
    const char *name;
    const char *config;  // lines added to the configuration
    const char *env;     // an environment entry, or ""
    const char *line;    // what the master says
    int status;
    const char *absent = nullptr;  // what it says in its place, never
};

class Refusals : public OneNode, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, MasterSaysWhyAndEnds) {
    const Refusal &r = GetParam();
    writeConfig(m(), r.config);
    std::vector<std::string> env;
    if (*r.env) env.push_back(r.env);
    start(m(), {"-f"}, env);
    EXPECT_EQ(r.status, waitExit(m())) << output(m());
    EXPECT_NE(output(m()).find(r.line), std::string::npos) << output(m());
    EXPECT_EQ(output(m()).find("already running"), std::string::npos) << output(m());
    EXPECT_EQ(0, count(m(), "Zelva_startd", "start")) << "no daemon runs after a refusal";
    if (r.absent) {
        EXPECT_EQ(output(m()).find(r.absent), std::string::npos) << output(m());
        EXPECT_EQ(0, static_cast<int>(mails().size())) << "no complaint follows from the name";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        Refusal{"cxsec", "SECURITY_MECHANISM = CXSEC\n", "", "does not support CXSEC security.", 1},
        Refusal{"dce", "DCE_ENABLED = true\n", "", "does not support DCE security.", 1},
        Refusal{"nqs", "nqs_dir = /var/nqs\n", "",
                "The nqs_dir keyword can not be used in this version of Zelvane.", 1},
        Refusal{"pvm", "pvm_root = /opt/pvm\n", "",
                "The pvm_root keyword can not be used in this version of Zelvane.", 1},
        Refusal{"heapstyle", "", "HEAPSTYLE=big",
                "Zelvane daemons cannot be run with environment variable HEAPSTYLE set.", 1},
        Refusal{"pageshape", "", "PAGESHAPE=LARGE_PAGE_DATA=Y",
                "Zelvane daemons cannot be run with large pages enabled.", 1},
        Refusal{"no_master", "MASTER =\n", "", "MASTER not specified in config file.", 1},
        Refusal{"master_not_executable", "MASTER = /dev/null\n", "", "MASTER=/dev/null: cannot execute", 1},
        Refusal{"no_admin", "ZELVA_ADMIN =\n", "", "ZELVA_ADMIN not specified in config file", 1},
        Refusal{"off_the_list", "Machine_Authenticate = true\nMACHINE_LIST = other\n", "",
                "Zelvane cannot continue; this host not in machine list", 1},
        Refusal{"daemon_missing", "STARTD = /nonexistent/Zelva_startd\n", "",
                "Zelva_startd=/nonexistent/Zelva_startd: cannot execute.", 1},
        Refusal{"no_central_manager", "CENTRAL_MANAGER_LIST =\n", "",
                "Cannot get name of Primary Central Manager. Cannot continue.", 1},
        Refusal{"spool_missing", "SPOOL = /nonexistent/spool\n", "",
                "SPOOL=/nonexistent/spool: No such file or directory.", 1},
        Refusal{"spool_empty", "SPOOL =\n", "", "SPOOL=: not specified in config file.", 1},
        Refusal{"execute_missing", "EXECUTE = /nonexistent/execute\n", "",
                "EXECUTE=/nonexistent/execute: No such file or directory.", 1},
        Refusal{"log_not_a_directory", "LOG = /dev/null\n", "", "LOG=/dev/null: not a directory.", 1},
        Refusal{"admin_file_missing", "ADMIN_FILE = /nonexistent/Zelva_admin\n", "",
                "/nonexistent/Zelva_admin", 1},
        Refusal{"start_daemons_false", "START_DAEMONS = false\n", "",
                "START_DAEMONS flag was set to False.  Exiting.", 1},
        Refusal{"no_credential_daemon", "MUNGE_SOCKET = /nonexistent/munge.socket\n", "",
                "The credential daemon (munged) cannot be reached through /nonexistent/munge.socket: ", 1},
        Refusal{"unknown_machine_name", "", "ZELVA_HOSTNAME=m9",
                "This machine's name m9 is not a label of the configuration", 1},
        Refusal{"not_in_the_hosts_file", "MACHINE_LIST = m1 m9\n", "ZELVA_HOSTNAME=m9",
                "This machine's name m9 is not in the hosts file ", 1},
        // Logs and directories named per machine: the name is told, not what it leaves unset.
        Refusal{"unknown_name_without_its_log", "MASTER_LOG =\n", "ZELVA_HOSTNAME=m9",
                "This machine's name m9 is not a label of the configuration", 1, "MASTER_LOG not specified"},
        Refusal{"unknown_name_without_its_comm", "COMM = /nonexistent/comm\n", "ZELVA_HOSTNAME=m9",
                "This machine's name m9 is not a label of the configuration", 1, "COMM"}),
    [](const ::testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

// Started in the background, as an administrator starts it: the command's status tells a refused
// start from one that detached.
TEST_F(OneNode, BackgroundStartEndsWithTheChecksStatus) {
    for (const char *extra : {"STARTD = /nonexistent/Zelva_startd\n", "EXECUTE = /nonexistent/execute\n"}) {
        writeConfig(m(), extra);
        start(m(), {});
        EXPECT_EQ(1, waitExit(m())) << extra << output(m());
        EXPECT_NE(output(m()).find("Zelvane not started."), std::string::npos) << output(m());
        EXPECT_EQ(0, count(m(), "Zelva_startd", "start"));
    }
    std::string cfg = m().config();
    fs::remove(cfg);
    start(m(), {});
    EXPECT_EQ(1, waitExit(m())) << output(m());
    EXPECT_NE(output(m()).find("cannot be read"), std::string::npos) << output(m());
    writeConfig(m());
    start(m(), {});
    EXPECT_EQ(0, waitExit(m())) << output(m());
    ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
    // The master runs on, detached: find it by its pid file-free way, the daemons' parent.
    pid_t master = -1;
    ASSERT_TRUE(waitUntil([&] {
        std::ifstream st("/proc/" + std::to_string(lastPid(m(), "Zelva_startd")) + "/stat");
        std::string pid, comm, state;
        if (!(st >> pid >> comm >> state >> master)) return false;
        return master > 1;
    }));
    m().pid = master;
    kill(master, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return kill(master, 0) != 0; })) << output(m());
    m().pid = -1;
}

// A typo in the configuration is told at the start, where the administrator sees it, and in the
// master's log; the start goes on with the default.
TEST_F(OneNode, ConfigurationTyposAreToldAtTheStart) {
    writeConfig(m(), "NEGOTIATOR_INTERVL = 30\n");
    start(m());
    ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
    std::string told = "\"NEGOTIATOR_INTERVL\" is not a keyword of this system; the line has no effect";
    std::string terminal = slurp(m().dir + "/stdout") + slurp(m().dir + "/stderr");
    EXPECT_NE(terminal.find(m().config() + ", line "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(told), std::string::npos) << terminal;
    EXPECT_TRUE(waitUntil([&] { return slurp(m().masterLog()).find(told) != std::string::npos; }))
        << slurp(m().masterLog());
}

// Values the machines take otherwise than they read, told at the start with file and line; the
// start goes on.
TEST_F(OneNode, MistakenValuesAreToldAtTheStartWithFileAndLine) {
    struct Row {
        std::string extra, told;
    } rows[] = {
        {"CLASS = No_Class(two) small(2)\n",
         "\"No_Class(two)\" in the class list of CLASS is not a class name or name(number) with a number "
         "above 0"},
        {"CLASS = No_Class (2)\n", "\"(2)\" in the class list of CLASS is not a class name"},
        {"CLASS = small(0)\n", "\"small(0)\" in the class list of CLASS"},
        {"JOB_LIMIT_POLICY = -5\n", "JOB_LIMIT_POLICY = -5 is below 0"},
        {"MAIL_PROGRAM = /nonexistent/mailer -t\n", "MAIL_PROGRAM /nonexistent/mailer is not a program"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.extra);
        for (const char *d : {"Zelva_negotiator", "Zelva_schedd", "Zelva_startd"})
            fs::remove(m().comm() + "/" + d + ".events");
        writeConfig(m(), r.extra);
        start(m());
        ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
        std::string terminal = slurp(m().dir + "/stdout") + slurp(m().dir + "/stderr");
        size_t at = terminal.find(r.told);
        ASSERT_NE(at, std::string::npos) << terminal;
        // The line the value is on: the last of the file, where the extra lines go.
        std::ifstream f(m().config());
        int lines = 0;
        for (std::string l; std::getline(f, l);) lines++;
        std::string where = m().config() + ", line " + std::to_string(lines) + ": ";
        EXPECT_NE(terminal.rfind(where, at), std::string::npos) << terminal;
        stop(m());
    }
}

// A daemon that ends at once after each start: one report of the burst, with its log's end.
TEST_F(OneNode, DaemonEndingAtEveryStartIsReportedOncePerBurst) {
    std::ofstream(m().log() + "/STARTDLog") << "first words\nCannot open the execute directory\n";
    order(m(), "Zelva_startd", "exit 3");
    writeConfig(m(), "RESTARTS_PER_HOUR = 4\n");
    start(m());
    EXPECT_EQ(0, waitExit(m())) << output(m());
    std::string log = slurp(m().masterLog());
    size_t at = log.find("\"Zelva_startd\" ended ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("\"Zelva_startd\" ended ", at + 1), std::string::npos) << "once per burst: " << log;
    EXPECT_NE(log.find("Cannot open the execute directory", at), std::string::npos) << log;
}

TEST_F(OneNode, UsageErrorsEndWithStatusOne) {
    writeConfig(m());
    for (std::vector<std::string> args : {std::vector<std::string>{"-f", "-x"},
                                          {"-f", "word"},
                                          {"-f", "-"},
                                          {"-f", "-n", "-n", "-n", "-n", "-n"}}) {
        start(m(), args);
        EXPECT_EQ(1, waitExit(m())) << args.back();
        EXPECT_NE(slurp(m().dir + "/stderr").find("Usage: Zelva_master [-f] [-n] [-t] [-d] [-q] [-v] [-V]"),
                  std::string::npos);
    }
    start(m(), {"-f", "-v", "-x"});
    EXPECT_EQ(0, waitExit(m()));
    EXPECT_NE(slurp(m().dir + "/stdout").find("Zelva_master"), std::string::npos);
}

TEST_F(OneNode, CommunicationDirectoryClosedToSomeUsersEndsTheMasterWithMail) {
    chmod(m().comm().c_str(), 0755);
    writeConfig(m());
    start(m());
    EXPECT_EQ(1, waitExit(m()));
    EXPECT_NE(output(m()).find("Access is not permitted for all users to the communication directory " +
                               m().comm()),
              std::string::npos)
        << output(m());
    EXPECT_EQ(1, mailsWith("The \"COMM\" keyword in the configuration file must be changed on m1"));
    EXPECT_EQ(0, count(m(), "Zelva_startd", "start"));
}

TEST_F(OneNode, DaemonThatCannotBeSpawnedShutsTheMasterDown) {
    // Executable, but its interpreter is missing: the start itself fails.
    std::ofstream(tmp / "broken") << "#!/nonexistent/interpreter\n";
    chmod((tmp / "broken").c_str(), 0755);
    writeConfig(m(), "STARTD = " + (tmp / "broken") + "\n");
    start(m());
    EXPECT_EQ(0, waitExit(m())) << output(m());
    EXPECT_NE(output(m()).find("Cannot spawn new Zelva_startd Process"), std::string::npos) << output(m());
    EXPECT_TRUE(count(m(), "Zelva_schedd", "start") == count(m(), "Zelva_schedd", "term"));
}

// Only a start by the real root user runs: neither another user nor a set-user-id copy.
TEST_F(OneNode, StartByAnotherUserIsRefused) {
    writeConfig(m());
    chmod(tmp.path().c_str(), 0755);
    std::string copy = tmp / "Zelva_master";
    fs::copy_file(BIN + "/Zelva_master", copy);
    chmod(copy.c_str(), 04755);
    for (const std::string &prog : {BIN + "/Zelva_master", copy}) {
        std::string cfg = "ZELVA_CONFIG=" + m().config();
        char *env[] = {cfg.data(), nullptr};
        int err = open((m().dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(err, 2);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
            execle(prog.c_str(), prog.c_str(), "-f", static_cast<char *>(nullptr), env);
            _exit(127);
        }
        if (err >= 0) close(err);
        m().pid = pid;
        EXPECT_EQ(1, waitExit(m())) << prog;
        EXPECT_NE(slurp(m().dir + "/stderr").find("must be owned by root and have its set-user-id bit set"),
                  std::string::npos)
            << prog << ": " << slurp(m().dir + "/stderr");
    }
    EXPECT_EQ(0, count(m(), "Zelva_startd", "start"));
}

TEST_F(OneNode, VersionReportRunsEachProgramsVersionOption) {
    fs::create_directories(tmp / "bin");
    std::ofstream(tmp / "bin/zvq") << "#!/bin/sh\necho \"zvq $1 ran\"\n";
    chmod((tmp / "bin/zvq").c_str(), 0755);
    writeConfig(m(), "BIN = " + (tmp / "bin") + "\n");
    start(m(), {"-f", "-V"}, {"HEAPSTYLE=big"});
    EXPECT_EQ(0, waitExit(m()));
    std::string out = slurp(m().dir + "/stdout");
    EXPECT_NE(out.find("***********************************************\nm1\n"), std::string::npos) << out;
    size_t n = 0;
    for (size_t at = out.find("stand-in daemon"); at != std::string::npos;
         at = out.find("stand-in daemon", at + 1))
        n++;
    EXPECT_EQ(5u, n) << "the keyboard daemon, negotiator, job queue daemon, execute-node daemon and starter\n"
                     << out;
    EXPECT_NE(out.find("zvq -v ran"), std::string::npos) << out;
    EXPECT_EQ(output(m()).find("HEAPSTYLE"), std::string::npos) << "the report is never refused";

    writeConfig(m(), "BIN =\n");
    start(m(), {"-f", "-V"});
    EXPECT_EQ(1, waitExit(m()));
    EXPECT_NE(
        slurp(m().dir + "/stderr").find("BIN not specified in config file; version option cannot complete."),
        std::string::npos);
}

TEST_F(OneNode, AdministratorsRcFileRunsAsTheAccountAtStartAndReconfiguration) {
    chmod(tmp.path().c_str(), 0755);
    std::string home = tmp / "home";
    fs::create_directories(home);
    ScopedTestUser admin("zvma", home, false);
    if (!admin.made()) GTEST_SKIP() << "cannot make a test user";
    chown(home.c_str(), admin.user().uid, admin.user().gid);
    std::string rc = home + "/.zvrc";
    std::ofstream(rc) << "id -u >> " << home << "/ran\n";
    chown(rc.c_str(), admin.user().uid, admin.user().gid);
    chmod(rc.c_str(), 0644);
    writeConfig(m(), "ZELVA_USER = " + admin.name() + "\n");
    start(m());
    ASSERT_TRUE(waitUntil([&] { return !slurp(home + "/ran").empty(); })) << output(m());
    EXPECT_EQ(std::to_string(admin.user().uid) + "\n", slurp(home + "/ran"));
    ASSERT_TRUE(waitUntil([&] { return allStarted(); }));
    kill(m().pid, SIGHUP);
    EXPECT_TRUE(waitUntil(
        [&] { return slurp(home + "/ran").size() == 2 * (std::to_string(admin.user().uid).size() + 1); }));
    // A file others may change is not run.
    chmod(rc.c_str(), 0666);
    kill(m().pid, SIGHUP);
    EXPECT_TRUE(waitUntil([&] { return output(m()).find(".zvrc is not run") != std::string::npos; }))
        << output(m());
    EXPECT_EQ(2 * (std::to_string(admin.user().uid).size() + 1), slurp(home + "/ran").size());
}

TEST_F(OneNode, NoDaemonsOptionKeepsTheRecordsButStartsNothing) {
    writeConfig(m());
    start(m(), {"-f", "-n"});
    EXPECT_TRUE(waitUntil([&] {
        return output(m()).find("NOT Starting \"" + BIN +
                                "/zv_stand_in_daemon\" because the -n option was specified.") !=
               std::string::npos;
    })) << output(m());
    kill(m().pid, SIGTERM);
    EXPECT_EQ(0, waitExit(m()));
    EXPECT_EQ(0, count(m(), "Zelva_startd", "start"));
}

TEST_F(OneNode, DaemonPortInUseStopsTheStart) {
    writeConfig(m());
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port["STARTD"]));
    inet_pton(AF_INET, m().addr.c_str(), &sa.sin_addr);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    ASSERT_EQ(0, ::listen(fd, 1));
    start(m());
    EXPECT_EQ(1, waitExit(m()));
    close(fd);
    std::string out = slurp(m().dir + "/stderr");
    EXPECT_NE(out.find("The following daemons must be killed before startup can "
                       "continue:\n\tZelva_startd\nZelvane not started."),
              std::string::npos)
        << out;
    EXPECT_EQ(0, count(m(), "Zelva_startd", "start"));
}

// What the central manager daemon of a machine sends its master when it starts: 67 without data.
class LocalCmAnnounce : public OutboundTransAction {
public:
    LocalCmAnnounce() : OutboundTransAction(67, SOCKET_STREAM) {}
    int do_command() override {
        stream_->encode();
        status_ = stream_->endofrecord(true) ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }
};

// 67 naming a central manager, or 70, as another machine's master sends them.
class NamedOrder : public OutboundTransAction {
public:
    NamedOrder(int number, std::string name)
        : OutboundTransAction(number, SOCKET_STREAM), name_(std::move(name)) {}
    int do_command() override {
        stream_->encode();
        string n(name_.c_str());
        bool ok = name_.empty() || stream_->route(n);
        status_ = ok && stream_->endofrecord(true) ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    std::string name_;
};

// Two candidates (m1 primary, m2 alternate) and a machine that is none (m3), masters on loopback.
class FailOver : public MasterTest {
protected:
    static SuiteMunged suite;
    static void SetUpTestSuite() {
        suite.start();
        MachineQueue::retry_base_ms = 50;
        MachineQueue::retry_max_ms = 200;
    }
    static void TearDownTestSuite() { suite.stop(); }
    void SetUp() override {
        MasterTest::SetUp();
        if (IsSkipped()) return;
        if (!suite.ok) GTEST_SKIP() << suite.why;
        AuthSettings::setEnabled(true);
        nodes.reserve(4);
        node("m1", 1);
        node("m2", 2);
        node("m3", 3);
        hostsFile();
        ports();
        std::string common =
            "CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 1\nCENTRAL_MANAGER_TIMEOUT = 2\nMUNGE_SOCKET = " +
            suite.munged->socket() + "\nSCHEDD_RUNS_HERE = false\n";
        writeConfig(nodes[0], common + "STARTD_RUNS_HERE = false\n", "m1 m2");
        writeConfig(nodes[1], common, "m1 m2");
        alternateSettings = common;
        // The test's own view of the cluster: it sends from m2's and m3's addresses.
        std::string cfg =
            "MACHINE_LIST = m1 m2 m3\nCENTRAL_MANAGER_LIST = m1 m2\nHOSTS_FILE = " + (tmp / "hosts") +
            "\nMASTER_STREAM_PORT = " + std::to_string(port["MASTER"]) + "\n";
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(cfg.c_str(), "", "m3");
        ZvConfig::install(g);
    }
    std::string cmRecord(const Node &n) { return slurp(n.log() + "/Zelva_CM"); }
    bool logHas(const Node &n, const std::string &text) {
        return slurp(n.masterLog()).find(text) != std::string::npos;
    }
    int send(const Node &from, const Node &to, OutboundTransAction *t) {
        auto &p = senders[from.name];
        if (!p) p = std::make_unique<TestPeer>(from.name, from.addr);
        return p->send(t, to.addr, port["MASTER"]);
    }
    std::map<std::string, std::unique_ptr<TestPeer>> senders;
    std::string alternateSettings;
};

SuiteMunged FailOver::suite;

TEST_F(FailOver, AlternateTakesOverWhenThePrimaryStopsAndHandsBackWhenItReturns) {
    Node &p = nodes[0], &a = nodes[1], &other = nodes[2];
    start(p);
    ASSERT_TRUE(waitUntil([&] { return count(p, "Zelva_negotiator", "start") == 1; })) << output(p);
    start(a);
    ASSERT_TRUE(waitUntil([&] { return count(a, "Zelva_startd", "start") == 1; })) << output(a);
    EXPECT_EQ(0, count(a, "Zelva_negotiator", "start")) << "an alternate stands by";
    // The execute-node daemon of m2, as far as the central manager's name goes.
    TestPeer startd("m2", a.addr);
    startd.leg(67, "CMnotify", TestPeer::fields("s"), TestPeer::noAnswer());
    ASSERT_EQ(port["STARTD"], startd.listen(port["STARTD"]));
    ASSERT_TRUE(waitUntil([&] { return logHas(a, "Received heartbeat from machine = m1"); })) << output(a);

    ASSERT_EQ(0, kill(p.pid, SIGTERM));
    EXPECT_EQ(0, waitExit(p));
    ASSERT_TRUE(waitUntil([&] { return count(a, "Zelva_negotiator", "start") == 1; })) << output(a);
    EXPECT_TRUE(waitUntil([&] { return cmRecord(a) == "m2"; })) << cmRecord(a);
    EXPECT_TRUE(waitUntil([&] { return mailsWith("Central manager recovery took place") == 1; }));
    EXPECT_TRUE(logHas(a, "NOT receiving heartbeat from central manager m1"));

    // The central manager started on m2 announces itself; the master tells its local daemons.
    send(a, a, new LocalCmAnnounce());
    ASSERT_TRUE(startd.waitFor(67)) << output(a);
    EXPECT_EQ("m2", startd.records()[0].strings.at(0));
    EXPECT_EQ("m2", startd.records()[0].from);

    // A machine that is no candidate cannot name itself central manager.
    send(other, a, new NamedOrder(67, "m3"));
    EXPECT_TRUE(waitUntil([&] { return logHas(a, "CM_NOTIFY from m3 naming m3 ignored"); })) << output(a);
    EXPECT_EQ("m2", cmRecord(a));

    // The primary returns: the alternate retires to it and stops its central manager.
    start(p);
    EXPECT_TRUE(waitUntil([&] { return count(a, "Zelva_negotiator", "term") == 1; })) << output(a);
    EXPECT_TRUE(waitUntil([&] { return cmRecord(a) == "m1"; })) << cmRecord(a);
    EXPECT_TRUE(waitUntil([&] { return logHas(p, "Received CM_retiring from machine = m2"); })) << output(p);
    EXPECT_TRUE(
        waitUntil([&] { return mailsWith("Alternate central manager returned to stand-by state") == 1; }));
    EXPECT_TRUE(logHas(a, "Alternate central manager m2 will return to stand-by state"));
    EXPECT_EQ(1, count(a, "Zelva_negotiator", "start"));

    // A retiring message from a machine that is no candidate changes nothing on the primary.
    send(other, p, new NamedOrder(70, ""));
    EXPECT_TRUE(waitUntil([&] { return logHas(p, "CM_RETIRING from m3 ignored"); })) << output(p);
    EXPECT_FALSE(logHas(p, "due to retiring alternate central manager m3")) << output(p);
    // m2's retiring recycles the primary's negotiator only when the primary had been active for
    // more than one heartbeat interval when it came, which the load decides. Both messages run
    // under the process's run lock, so the first one's choice is in the log once the second's is.
    bool recycled = logHas(p, "due to retiring alternate central manager m2");
    int starts = recycled ? 3 : 2;
    EXPECT_TRUE(waitUntil([&] { return count(p, "Zelva_negotiator", "start") == starts; })) << output(p);
    EXPECT_EQ(starts, count(p, "Zelva_negotiator", "start")) << output(p);
    EXPECT_EQ(starts - 1, count(p, "Zelva_negotiator", "term"))
        << "only the first master's stop and the recycle ended one";
    // The returning primary runs one negotiator at a time: the recycled one ended before the next began.
    if (recycled) {
        std::vector<std::string> ev = eventLines(p, "Zelva_negotiator");
        std::vector<size_t> starts_at;
        for (size_t k = 0; k < ev.size(); k++)
            if (ev[k].find(" start") != std::string::npos) starts_at.push_back(k);
        ASSERT_EQ(3u, starts_at.size());
        std::string recycledTerm = std::to_string(atoi(ev[starts_at[1]].c_str())) + " term";
        size_t ended = std::find(ev.begin(), ev.end(), recycledTerm) - ev.begin();
        EXPECT_LT(ended, starts_at[2]) << slurp(p.comm() + "/Zelva_negotiator.events");
    }
}

// An order that reads the master's one-integer answer.
class AnsweredOrder : public OutboundTransAction {
public:
    AnsweredOrder(int number, int *answer) : OutboundTransAction(number, SOCKET_STREAM), answer_(answer) {}
    int do_command() override {
        stream_->encode();
        int v = 0;
        if (!stream_->route(v) || !stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        int a = 0;
        if (!stream_->route(a)) return status_ = 0;
        *answer_ = a;
        return status_ = 1;
    }
    int reInit(int) override { return 0; }

private:
    int *answer_;
};

// 51: the whole answer, read as the negotiator's answer to 120 is read.
class SchedTypeAsk : public OutboundTransAction {
public:
    explicit SchedTypeAsk(std::vector<int> *out) : OutboundTransAction(51, SOCKET_STREAM), out_(out) {}
    int do_command() override {
        stream_->encode();
        if (!stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        std::vector<int> got;
        for (int k = 0; k < 2; k++) {
            int spec = 0, v = -1;
            Element *e = nullptr;
            if (!stream_->route(spec) || !Element::route_decode(*stream_, e) || !e) return status_ = 0;
            e->to_int(v);
            zv_release_element(e);
            got.push_back(spec);
            got.push_back(v);
        }
        int end = 0;
        if (!stream_->route(end)) return status_ = 0;
        got.push_back(end);
        *out_ = got;
        return status_ = 1;
    }
    int reInit(int) override { return 0; }

private:
    std::vector<int> *out_;
};

TEST_F(FailOver, TimeOutOfALocalDaemonAsksTheCandidatesAndTellsTheDaemonsTheAnswer) {
    Node &p = nodes[0], &a = nodes[1], &other = nodes[2];
    start(p);
    ASSERT_TRUE(waitUntil([&] { return count(p, "Zelva_negotiator", "start") == 1; })) << output(p);
    start(a);
    ASSERT_TRUE(waitUntil([&] { return count(a, "Zelva_startd", "start") == 1; })) << output(a);
    TestPeer startd("m2", a.addr);
    startd.leg(67, "CMnotify", TestPeer::fields("s"), TestPeer::noAnswer());
    ASSERT_EQ(port["STARTD"], startd.listen(port["STARTD"]));

    // m2's execute-node daemon cannot reach m1: its master asks every candidate (69); the active
    // one answers with 67, which the master passes on to its daemons.
    send(a, a, new NamedOrder(66, "m1"));
    ASSERT_TRUE(startd.waitFor(67)) << output(a);
    EXPECT_EQ("m1", startd.records()[0].strings.at(0));
    EXPECT_TRUE(logHas(p, "Received CM_request from machine = m2"));
    EXPECT_EQ("m1", cmRecord(a));

    // A time-out naming another central manager than the master's only corrects the daemons.
    send(a, a, new NamedOrder(66, "m3"));
    ASSERT_TRUE(startd.waitFor(67, 2)) << output(a);
    EXPECT_EQ("m1", startd.records()[1].strings.at(0));
    EXPECT_TRUE(logHas(a, "A daemon's central manager \"m3\" does not match master's \"m1\""));

    // 51: the cluster's scheduler type and preemption support (unset: the default scheduler, 3,
    // and no preemption support, 0).
    std::vector<int> sched;
    send(other, p, new SchedTypeAsk(&sched));
    ASSERT_TRUE(waitUntil([&] { return !sched.empty(); })) << output(p);
    EXPECT_EQ((std::vector<int>{17038, 3, 17080, 0, 4001}), sched);

    // 121 twice from a daemon: the administrators get one mail; the second is not news.
    send(other, p, new NamedOrder(121, ""));
    ASSERT_TRUE(waitUntil([&] { return mailsWith("2512-434") == 1; })) << output(p);
    send(other, p, new NamedOrder(121, ""));
    sched.clear();
    send(other, p, new SchedTypeAsk(&sched));
    ASSERT_TRUE(waitUntil([&] { return !sched.empty(); })) << output(p);
    EXPECT_EQ(1, mailsWith("2512-434"));
}

// A notification that waits in its queue (its first try failed: the machine was cut off) goes out
// after the alternate has handed back; it names the central manager of that moment.
TEST_F(FailOver, NotificationRetriedAfterTheHandBackNamesTheCentralManagerOfThatMoment) {
    Node &p = nodes[0], &a = nodes[1], &other = nodes[2];
    // The retry waits long enough for the primary to come back first.
    writeConfig(a, alternateSettings + "OUTBOUND_RETRY_BASE = 8\nOUTBOUND_RETRY_CAP = 8\n", "m1 m2");
    start(p);
    ASSERT_TRUE(waitUntil([&] { return count(p, "Zelva_negotiator", "start") == 1; })) << output(p);
    start(a);
    ASSERT_TRUE(waitUntil([&] { return logHas(a, "Received heartbeat from machine = m1"); })) << output(a);
    ASSERT_EQ(0, kill(p.pid, SIGTERM));
    EXPECT_EQ(0, waitExit(p));
    ASSERT_TRUE(waitUntil([&] { return count(a, "Zelva_negotiator", "start") == 1; })) << output(a);
    // The central manager started on m2 announces itself; m3's master cannot be reached yet.
    send(a, a, new LocalCmAnnounce());
    ASSERT_TRUE(waitUntil([&] { return logHas(a, "CMnotify to m3"); })) << output(a);

    start(p);
    ASSERT_TRUE(waitUntil([&] {
        return logHas(a, "Alternate central manager m2 will return to stand-by state");
    })) << output(a);
    TestPeer master3("m3", other.addr);
    master3.leg(67, "CMnotify", TestPeer::fields("s"), TestPeer::noAnswer());
    ASSERT_EQ(port["MASTER"], master3.listen(port["MASTER"]));
    ASSERT_TRUE(master3.waitFor(67, 1, 30000)) << output(a);
    EXPECT_EQ("m1", master3.records()[0].strings.at(0)) << "a retired central manager is not named";
}

// One notice makes at most one round of notices: a master passes a name on only when it is news
// to it, never to itself, and its own machine's announcement once per term as central manager.
TEST_F(FailOver, ANoticeIsPassedOnOnlyWhenItIsNews) {
    Node &p = nodes[0], &a = nodes[1], &other = nodes[2];
    writeConfig(other, alternateSettings, "m1 m2");
    start(p);
    ASSERT_TRUE(waitUntil([&] { return count(p, "Zelva_negotiator", "start") == 1; })) << output(p);
    start(a);
    start(other);
    ASSERT_TRUE(waitUntil([&] { return count(a, "Zelva_startd", "start") == 1; })) << output(a);
    ASSERT_TRUE(waitUntil([&] { return count(other, "Zelva_startd", "start") == 1; })) << output(other);
    auto lines = [&](const Node &n, const std::string &text) {
        std::string log = slurp(n.masterLog());
        int k = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) k++;
        return k;
    };
    const std::string notifying = "Notifying ";

    // A notice from the machine itself, which runs no central manager: answered and dropped.
    send(other, other, new LocalCmAnnounce());
    ASSERT_TRUE(waitUntil([&] {
        return logHas(other,
                      "CM_NOTIFY from the local machine dropped: m3 is not the active central manager");
    })) << output(other);
    EXPECT_EQ(0, lines(other, notifying)) << output(other);

    // The same central manager, from an alternate: recorded once, the second time dropped.
    send(a, other, new NamedOrder(67, "m1"));
    send(a, other, new NamedOrder(67, "m1"));
    ASSERT_TRUE(waitUntil([&] { return logHas(other, "CM_NOTIFY naming m1 dropped"); })) << output(other);
    EXPECT_EQ(1, lines(other, "Switching central manager to m1")) << output(other);

    // The primary's own announcement goes to each other master once; a repeat is dropped.
    send(p, p, new LocalCmAnnounce());
    ASSERT_TRUE(waitUntil([&] { return logHas(a, "Switching central manager to m1"); })) << output(a);
    ASSERT_TRUE(waitUntil([&] { return lines(other, "CM_NOTIFY naming m1 dropped") == 2; })) << output(other);
    send(p, p, new LocalCmAnnounce());
    ASSERT_TRUE(waitUntil([&] { return logHas(p, "the cluster was told of m1 already"); })) << output(p);
    EXPECT_EQ(2, lines(p, notifying)) << output(p);
    EXPECT_EQ(1, lines(p, "Notifying m2,"));
    EXPECT_EQ(1, lines(p, "Notifying m3,"));
    EXPECT_EQ(0, lines(a, notifying)) << output(a);
    EXPECT_EQ(0, lines(other, notifying)) << output(other);

    // A new central manager: the alternate takes over and its announcement reaches m3 once.
    ASSERT_EQ(0, kill(p.pid, SIGTERM));
    EXPECT_EQ(0, waitExit(p));
    ASSERT_TRUE(waitUntil([&] { return count(a, "Zelva_negotiator", "start") == 1; })) << output(a);
    send(a, a, new LocalCmAnnounce());
    ASSERT_TRUE(waitUntil([&] { return logHas(other, "Switching central manager to m2"); })) << output(other);
    send(a, a, new LocalCmAnnounce());
    ASSERT_TRUE(waitUntil([&] { return logHas(a, "the cluster was told of m2 already"); })) << output(a);
    EXPECT_EQ(1, lines(a, "Notifying m3, that central manager is m2")) << output(a);
    EXPECT_EQ(1, lines(a, notifying)) << output(a);
    EXPECT_EQ(0, lines(other, notifying)) << output(other);
    EXPECT_EQ(1, lines(other, "Switching central manager to m2"));
}

}  // namespace

// Re-reads in a loop while the master supervises: each reaches the daemons, and the master stays
// up and ends with status 0 (debug builds end it at once should a supervising thread read the
// configuration unheld).
TEST_F(OneNode, SighupLoopWhileSupervising) {
    writeConfig(m());
    start(m());
    ASSERT_TRUE(waitUntil([&] { return allStarted(); })) << output(m());
    for (int i = 1; i <= 6; i++) {
        ASSERT_EQ(0, kill(m().pid, SIGHUP));
        ASSERT_TRUE(waitUntil([&] { return count(m(), "Zelva_startd", "hup") == i; })) << output(m());
    }
    EXPECT_EQ(0, kill(m().pid, 0));
    EXPECT_EQ(1, count(m(), "Zelva_schedd", "start"));
    EXPECT_EQ(output(m()).find("configuration held"), std::string::npos) << output(m());
    kill(m().pid, SIGTERM);
    EXPECT_EQ(0, waitExit(m()));
}
