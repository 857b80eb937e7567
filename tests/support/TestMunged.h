// A private credential daemon for tests: a fresh key, its own socket, log, pid and seed files in a
// temporary directory. Tests that need it skip with a clear message when the daemon is missing.
#ifndef ZV_TESTS_SUPPORT_TESTMUNGED_H
#define ZV_TESTS_SUPPORT_TESTMUNGED_H

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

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
        char tmpl[] = "/tmp/zv-munge-XXXXXX";
        if (!mkdtemp(tmpl)) {
            if (why) *why = "cannot make a temporary directory";
            return false;
        }
        dir_ = tmpl;
        chmod(dir_.c_str(), 0700);
        socket_ = dir_ + "/munge.socket";
        std::string key = dir_ + "/munge.key";
        std::string cmd = "dd if=/dev/urandom of=" + key + " bs=1 count=1024 >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0 || chmod(key.c_str(), 0400) != 0) {
            if (why) *why = "cannot make a key file";
            return false;
        }
        std::string a_socket = "--socket=" + socket_;
        std::string a_key = "--key-file=" + key;
        std::string a_pid = "--pid-file=" + dir_ + "/munged.pid";
        std::string a_log = "--log-file=" + dir_ + "/munged.log";
        std::string a_seed = "--seed-file=" + dir_ + "/munged.seed";
        pid_ = fork();
        if (pid_ < 0) {
            if (why) *why = "fork failed";
            return false;
        }
        if (pid_ == 0) {
            // Signals a caller's signal thread blocks must reach the daemon.
            // munged must see SIGTERM: drop whatever the test process blocked or ignored.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
            execl(program(), program(), "--foreground", "--force", a_socket.c_str(), a_key.c_str(), a_pid.c_str(),
                  a_log.c_str(), a_seed.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200; i++) {
            struct stat st;
            if (stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                if (why) *why = "munged exited at start (see " + dir_ + "/munged.log)";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (why) *why = "munged did not open its socket";
        stop();
        return false;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            bool gone = false;
            for (int i = 0; i < 100 && !gone; i++) {
                gone = waitpid(pid_, &status, WNOHANG) == pid_;
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!gone) {
                kill(pid_, SIGKILL);  // never let a test wait for ever on its helper daemon
                waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        if (!dir_.empty()) {
            std::string cmd = "rm -rf " + dir_;
            if (system(cmd.c_str()) != 0) {
            }
            dir_.clear();
        }
    }

    const std::string &socket() const { return socket_; }
    const std::string &dir() const { return dir_; }

private:
    pid_t pid_ = -1;
    std::string dir_;
    std::string socket_;
};

}  // namespace zvtest

#endif
