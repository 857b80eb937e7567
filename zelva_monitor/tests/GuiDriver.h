// A private X server for the interface's tests, and cases that build the interface in a child.
#ifndef ZV_XZELVA_GUIDRIVER_H
#define ZV_XZELVA_GUIDRIVER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestEnv.h"

class GuiDriver {
public:
    // Starts Xvfb on a free display with its own cookie; ok() is false when there is no Xvfb. The
    // server is not reset between clients: a reset would refuse the next case's connection.
    GuiDriver() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        char dir[] = "/tmp/zvgui.XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        auth_ = dir_ + "/Xauthority";
        if (!writeCookie()) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-auth",
                  auth_.c_str(), "-screen", "0", "1024x900x24", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string num;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
        close(fds[0]);
        if (num.empty()) return;
        display_ = ":" + num;
        // Only while this server lives: a later case must not find a display that is gone.
        display_env_ = std::make_unique<zvtest::ScopedEnv>("DISPLAY", display_.c_str());
        auth_env_ = std::make_unique<zvtest::ScopedEnv>("XAUTHORITY", auth_.c_str());
    }
    ~GuiDriver() {
        auth_env_.reset();
        display_env_.reset();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st;
            waitpid(pid_, &st, 0);
        }
        if (!auth_.empty()) unlink(auth_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    bool ok() const { return !display_.empty(); }
    const std::string &display() const { return display_; }
    const std::string &authFile() const { return auth_; }

    // Runs fn in a child; what it reports through fail() comes back, and "exit N" for a child
    // that ended other than by returning from fn.
    static std::string inChild(const std::function<void()> &fn) {
        int fds[2];
        if (pipe(fds) != 0) return "pipe";
        // The child's standard error is kept to explain an unexpected end.
        char errpath[] = "/tmp/zvgui_child.XXXXXX";
        int errfd = mkstemp(errpath);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            if (errfd >= 0) dup2(errfd, 2);
            report_fd() = fds[1];
            fn();
            _exit(0);
        }
        close(fds[1]);
        std::string out;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            out += "child status " + std::to_string(st) + "\n";
            if (errfd >= 0) {
                lseek(errfd, 0, SEEK_SET);
                while ((n = read(errfd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
            }
        }
        if (errfd >= 0) {
            close(errfd);
            unlink(errpath);
        }
        return out;
    }
    // Where the tests' pictures go (for people to look at): a scratch directory of the test program's
    // own, never the build tree, so the tests run as any user; ZV_TEST_PICTURES names another.
    static std::string picture_dir() {
        static std::string dir;
        if (!dir.empty()) return dir;
        const char *given = getenv("ZV_TEST_PICTURES");
        if (given && *given) {
            mkdir(given, 0755);
            dir = given;
        } else {
            char tmpl[] = "/tmp/zvgui_pictures.XXXXXX";
            if (mkdtemp(tmpl)) dir = tmpl;
        }
        if (!dir.empty()) fprintf(stderr, "pictures in %s\n", dir.c_str());
        return dir;
    }
    static void fail(const std::string &what) {
        std::string l = what + "\n";
        ssize_t w = write(report_fd(), l.data(), l.size());
        (void)w;
    }
    static int &report_fd() {
        static int fd = -1;
        return fd;
    }

private:
    bool writeCookie() {
        std::random_device rd;
        unsigned char cookie[16];
        for (auto &b : cookie) b = static_cast<unsigned char>(rd());
        FILE *f = fopen(auth_.c_str(), "wb");
        if (!f) return false;
        // One entry for any address and display (FamilyWild), MIT-MAGIC-COOKIE-1.
        auto put16 = [&](unsigned v) {
            fputc(static_cast<int>((v >> 8) & 0xff), f);
            fputc(static_cast<int>(v & 0xff), f);
        };
        const char *name = "MIT-MAGIC-COOKIE-1";
        put16(0xffff);
        put16(0);
        put16(0);
        put16(static_cast<unsigned>(strlen(name)));
        fwrite(name, 1, strlen(name), f);
        put16(16);
        fwrite(cookie, 1, 16, f);
        fchmod(fileno(f), 0600);
        return fclose(f) == 0;
    }

    std::string dir_, auth_, display_;
    pid_t pid_ = -1;
    std::unique_ptr<zvtest::ScopedEnv> display_env_, auth_env_;
};

#endif
