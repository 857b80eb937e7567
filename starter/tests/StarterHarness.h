// Runs the real Zelva_starter for a test as the execute-node daemon would: as root, with a
// configuration of its own (communication, log and execute directories under a temporary
// directory), and a TestPeer in the test process listening on the execute-node daemon's Unix
// socket in the communication directory.
#ifndef ZV_STARTER_TESTS_STARTERHARNESS_H
#define ZV_STARTER_TESTS_STARTERHARNESS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestLog.h"
#include "TestPaths.h"
#include "TestPeer.h"
#include "UnderParent.h"
#include "config/ConfigGeneration.h"
#include "config/HostsFile.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "model/core/Element.h"
#include "security/AuthSettings.h"
#include "stream/NetRecordStream.h"
#include "stream/ZvStream.h"
#include "thread/Event.h"

namespace zvtest {

inline std::string slurpFile(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The last of the states (or other numbers) the stand-in was told, -1 while there is none: a wait
// that polls before the first report came, or a check after a failed one, reads nothing that is
// not there.
inline long long lastOf(const std::vector<long long> &v) { return v.empty() ? -1 : v.back(); }

// An order that sends a number (and ints) to the starter and reads one int back; the answer, or
// -100 when none came, is posted on the event when the order ends.
class StarterAsk : public OutboundTransAction {
public:
    StarterAsk(int number, Event *done, std::vector<int> ints = {}, bool read_answer = true)
        : OutboundTransAction(number, SOCKET_STREAM),
          done_(done),
          ints_(std::move(ints)),
          read_(read_answer) {
        routeCodes(4, 5);
    }
    ~StarterAsk() override { done_->do_post(answer_); }
    int do_command() override {
        stream_->encode();
        bool ok = true;
        for (int v : ints_) ok = ok && stream_->route(v);
        ok = ok && stream_->endofrecord(true);
        if (ok && read_) {
            stream_->decode();
            int a = -100;
            ok = stream_->route(a) && stream_->skiprecord();
            if (ok) answer_ = a;
        } else if (ok) {
            answer_ = 0;
        }
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    Event *done_;
    std::vector<int> ints_;
    bool read_;
    int answer_ = -100;
};

class StarterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the starter runs only as root; the test needs root";
        AuthSettings::setEnabled(true);
        MachineQueue::retry_base_ms = 20;
        MachineQueue::retry_max_ms = 200;
        NetRecordStream::timeout_interval = zvtest::scaled_seconds(10);
        dir = tmp.path();
        chmod(dir.c_str(), 0755);
        for (const char *d : {"comm", "log", "execute", "mail"}) {
            std::filesystem::create_directories(dir + "/" + d);
            chmod((dir + "/" + d).c_str(), 0755);
        }
        std::ofstream(dir + "/hosts") << "127.0.0.1 n1\n";
        // The mail program files each message it is given.
        std::ofstream(dir + "/mailer") << "#!/bin/sh\ncat > \"" << dir << "/mail/$$\"\n";
        chmod((dir + "/mailer").c_str(), 0755);
        writeConfig();
        ConfigGeneration *g = new ConfigGeneration();
        std::string cfg = "MACHINE_LIST = n1\nHOSTS_FILE = " + dir + "/hosts\n";
        g->loadText(cfg.c_str(), "", "n1");
        ZvConfig::install(g);
        startd = std::make_unique<TestPeer>("n1", "127.0.0.1");
    }
    void TearDown() override {
        if (pid > 0) {
            // A starter taken in by the subreaper would outlive it.
            if (daemon > 0 && started > 0) kill(started, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        startd.reset();
        HostsFile::usePath("");
        // What the sanitizers found in the starter processes fails the test (no directory: skipped).
        if (dir.empty()) return;
        for (auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind("asan.", 0) == 0) ADD_FAILURE() << slurpFile(e.path());
    }

    std::string configPath() const { return dir + "/Zelva_config"; }
    std::string comm() const { return dir + "/comm"; }
    std::string logBase() const { return dir + "/log/StarterLog"; }
    // The starter's own log (named after its pid), and what it wrote before the log was open.
    std::string log() const {
        return slurpFile(logBase() + "." + std::to_string(started)) + slurpFile(dir + "/out");
    }

    void writeConfig(const std::string &extra = "") {
        std::ofstream c(configPath());
        c << "HOSTS_FILE = " << dir << "/hosts\n"
          << "MACHINE_LIST = n1\n"
          << "ZELVA_ADMIN = zvadmin1 zvadmin2\n"
          << "MAIL_PROGRAM = " << dir << "/mailer\n"
          << "COMM = " << comm() << "\n"
          << "LOG = " << dir << "/log\n"
          << "EXECUTE = " << dir << "/execute\n"
          << "STARTER_LOG = " << logBase() << "\n"
          << "STARTER_DEBUG = D_FULLDEBUG D_STARTER D_STREAM\n"
          << "STARTD_STREAM_PORT = 1\n"
          << "OUTBOUND_RETRY_BASE = 1\nOUTBOUND_RETRY_CAP = 1\n"
          << extra;
    }
    // The execute-node daemon's socket, served by the stand-in.
    void listenAsStartd() { ASSERT_EQ(startd->listenUnix(comm() + "/zelva_startd_stream"), 0); }

    // The program, its arguments and environment, and its output file, made before any fork: the
    // test process has threads (its stand-in peers), so its forked children only make system calls.
    struct Exec {
        std::vector<std::string> args, env;
        std::vector<char *> argv, envp;
        int out = -1;
        ~Exec() {
            if (out >= 0) close(out);
        }
        [[noreturn]] void run() {
            dup2(out, 1);
            dup2(out, 2);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    };
    std::unique_ptr<Exec> starterExec(const std::vector<std::string> &args) {
        auto x = std::make_unique<Exec>();
        x->args.push_back(zvTestBinDir() + "/Zelva_starter");
        x->args.insert(x->args.end(), args.begin(), args.end());
        x->env = {"ZELVA_CONFIG=" + configPath(), "ZELVA_HOSTNAME=n1", "PATH=/usr/bin:/bin",
                  // The starter ends by exit() wherever its step ends: what is still allocated
                  // then is no leak. Every other finding fails the test.
                  "ASAN_OPTIONS=detect_leaks=0:log_path=" + dir + "/asan",
                  "UBSAN_OPTIONS=print_stacktrace=1:log_path=" + dir + "/asan",
                  "ZV_SHARE_DIR=" + zvTestShareDir()};
        // A thread-sanitizer report goes where the test's own go (./zv tsan collects them there).
        if (const char *t = getenv("TSAN_OPTIONS")) x->env.push_back(std::string("TSAN_OPTIONS=") + t);
        for (auto &a : x->args) x->argv.push_back(a.data());
        x->argv.push_back(nullptr);
        for (auto &e : x->env) x->envp.push_back(e.data());
        x->envp.push_back(nullptr);
        x->out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return x;
    }

    // orphan: the starter's parent is process 1 of a process-id namespace of its own, as if the
    // execute-node daemon had gone (the exit status comes back through it; 120: no namespace).
    pid_t start(std::vector<std::string> args, bool orphan = false) {
        std::unique_ptr<Exec> x = starterExec(args);
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            if (orphan) {
                if (unshare(CLONE_NEWPID) != 0) _exit(120);
                for (int level = 0; level < 2; level++) {
                    pid_t c = fork();
                    if (c < 0) _exit(121);
                    if (c == 0) {
                        // What is left goes when the test's child goes.
                        prctl(PR_SET_PDEATHSIG, SIGKILL);
                        continue;
                    }
                    int st = 0;
                    while (waitpid(c, &st, 0) < 0 && errno == EINTR) {
                    }
                    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
                }
            }
            x->run();
        }
        started = pid;
        return pid;
    }
    // The starter as the child of a stand-in daemon process (daemon), under a subreaper (pid) that
    // takes the starter in when the test kills that process, as a supervisor above the daemons
    // would; the subreaper ends with the starter's exit status (122: it never saw the starter).
    pid_t startUnderDaemon(std::vector<std::string> args) {
        std::unique_ptr<Exec> x = starterExec(args);
        UnderParent u = start_under_parent([&] { x->run(); }, false);
        pid = u.subreaper;
        daemon = u.parent;
        started = u.child;
        return started;
    }
    // The exit status, 200 + signal, or -1 when the starter did not end within the bound.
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
    // The starter's own socket.
    std::string starterSocket() const { return comm() + "/." + std::to_string(started) + "_startd_sun"; }
    // Sends a transaction to the starter's socket as the execute-node daemon; its answer or -100.
    int ask(int number, std::vector<int> ints = {}, bool read_answer = true) {
        MachineQueue *q =
            new MachineQueue(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, string(starterSocket().c_str()), 0);
        Event done;
        q->enQueue(new StarterAsk(number, &done, std::move(ints), read_answer), nullptr);
        int a = done.wait();
        q->rel_ref(nullptr);
        return a;
    }

    TempDir tmp{"zv-starter"};
    std::string dir;
    std::unique_ptr<TestPeer> startd;
    pid_t pid = -1;
    pid_t started = -1;
    pid_t daemon = -1;
};

}  // namespace zvtest

#endif
