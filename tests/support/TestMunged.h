// A private credential daemon for tests: a fresh key, its own socket, log, pid and seed files in a
// temporary directory. Tests that need it skip with a clear message when the daemon is missing.
// The daemon runs under a small watcher process that holds a pipe from the test: when the test
// process ends, however it ends, the pipe closes and the watcher stops the daemon and removes its
// directory, so no daemon and no files outlive the test.
#ifndef ZV_TESTS_SUPPORT_TESTMUNGED_H
#define ZV_TESTS_SUPPORT_TESTMUNGED_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "TestEnv.h"

namespace zvtest {

class TestMunged {
public:
    static const char *program() { return "/usr/sbin/munged"; }
    static bool installed() { return access(program(), X_OK) == 0; }

    TestMunged() = default;
    ~TestMunged() { stop(); }
    TestMunged(const TestMunged &) = delete;
    TestMunged &operator=(const TestMunged &) = delete;

    // Starts the daemon; false with a reason in why.
    bool start(std::string *why) {
        if (!installed()) {
            if (why) *why = "munged is not installed (package munge); skipping";
            return false;
        }
        dir_ = zvtest::make_scratch_dir("zv-munge");
        if (dir_.empty()) {
            if (why) *why = "cannot make a temporary directory under " + zvtest::scratch_root();
            return false;
        }
        chmod(dir_.c_str(), 0700);
        socket_ = dir_ + "/munge.socket";
        std::string key = dir_ + "/munge.key";
        if (!writeKey(key)) {
            if (why) *why = "cannot make a key file";
            stop();
            return false;
        }
        // Everything the children need is made before the fork: after it they only make system calls.
        std::string a_socket = "--socket=" + socket_;
        std::string a_key = "--key-file=" + key;
        std::string a_pid = "--pid-file=" + dir_ + "/munged.pid";
        std::string a_log = "--log-file=" + dir_ + "/munged.log";
        std::string a_seed = "--seed-file=" + dir_ + "/munged.seed";
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            if (why) *why = "cannot make a pipe";
            stop();
            return false;
        }
        fflush(nullptr);
        watcher_ = fork();
        if (watcher_ < 0) {
            close(p[0]);
            close(p[1]);
            if (why) *why = "fork failed";
            stop();
            return false;
        }
        if (watcher_ == 0) {
            dup2(p[0], 0);  // dup2 drops close-on-exec
            close_range(3, ~0U, 0);
            watch(a_socket.c_str(), a_key.c_str(), a_pid.c_str(), a_log.c_str(), a_seed.c_str(),
                  dir_.c_str());
        }
        close(p[0]);
        pipe_ = p[1];
        for (int i = 0; i < 400; i++) {
            struct stat st;
            if (stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
            int status;
            if (waitpid(watcher_, &status, WNOHANG) == watcher_) {
                watcher_ = -1;
                if (why) *why = "munged exited at start: " + logText();
                stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (why) *why = "munged did not open its socket: " + logText();
        stop();
        return false;
    }

    void stop() {
        if (pipe_ >= 0) {
            close(pipe_);  // the watcher stops the daemon
            pipe_ = -1;
        }
        if (watcher_ > 0) {
            int status;
            while (waitpid(watcher_, &status, 0) < 0 && errno == EINTR) {
            }
            watcher_ = -1;
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }

    const std::string &socket() const { return socket_; }
    const std::string &dir() const { return dir_; }

private:
    static bool writeKey(const std::string &path) {
        std::ifstream in("/dev/urandom", std::ios::binary);
        std::string k(1024, '\0');
        if (!in.read(k.data(), static_cast<std::streamsize>(k.size()))) return false;
        std::ofstream out(path, std::ios::binary);
        if (!(out << k) || !out.flush()) return false;
        out.close();
        return chmod(path.c_str(), 0400) == 0;
    }

    std::string logText() const {
        std::ifstream f(dir_ + "/munged.log");
        std::stringstream ss;
        ss << f.rdbuf();
        std::string s = ss.str();
        return s.empty() ? "no log" : s.substr(s.size() > 600 ? s.size() - 600 : 0);
    }

    static void napMs(long ms) {
        struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
        nanosleep(&ts, nullptr);
    }

    // The watcher (a forked child of the test, standard input the test's pipe): starts the daemon,
    // and stops it and removes its directory once the pipe closes. Ends when the daemon ends.
    [[noreturn]] static void watch(const char *a_socket, const char *a_key, const char *a_pid,
                                   const char *a_log, const char *a_seed, const char *dir) {
        // munged must see SIGTERM: drop whatever the test process blocked or ignored.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
        pid_t self = getpid();
        pid_t d = fork();
        if (d < 0) _exit(1);
        if (d == 0) {
            // Should the watcher itself be killed, the daemon goes with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != self) _exit(1);
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, 0);
            // Parallel tests and benchmarks authenticate many connections at once.
            execl(program(), program(), "--foreground", "--force", "--num-threads=8", a_socket, a_key, a_pid,
                  a_log, a_seed, static_cast<char *>(nullptr));
            _exit(127);
        }
        int status;
        for (;;) {
            if (waitpid(d, &status, WNOHANG) == d) _exit(1);  // the daemon ended by itself
            struct pollfd pfd = {0, POLLIN, 0};
            if (poll(&pfd, 1, 100) > 0) {
                char c;
                if (read(0, &c, 1) <= 0) break;  // the test closed its end or ended
            }
        }
        kill(d, SIGTERM);
        bool gone = false;
        for (int i = 0; i < 100 && !gone; i++) {
            gone = waitpid(d, &status, WNOHANG) == d;
            if (!gone) napMs(50);
        }
        if (!gone) {
            kill(d, SIGKILL);  // never let a test wait for ever on its helper daemon
            waitpid(d, &status, 0);
        }
        pid_t rm = fork();
        if (rm == 0) {
            execl("/bin/rm", "rm", "-rf", dir, static_cast<char *>(nullptr));
            _exit(127);
        }
        if (rm > 0) waitpid(rm, &status, 0);
        _exit(0);
    }

    pid_t watcher_ = -1;
    int pipe_ = -1;
    std::string dir_;
    std::string socket_;
};

}  // namespace zvtest

#endif
