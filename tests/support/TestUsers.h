// Real users for tests that change identity: made with useradd when the test runs as root.
#ifndef ZV_TESTS_SUPPORT_TESTUSERS_H
#define ZV_TESTS_SUPPORT_TESTUSERS_H

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"

namespace zvtest {

// Users made for tests carry a comment with this mark, the user prefix of their run and the
// making process's id and start time, so that a run that died before removing its users has them
// removed by a later run of the same prefix, and no run removes the users of one still going.
inline const char *test_user_mark() { return "zelvane-cluster-test"; }

// The start time of a process (in clock ticks since boot), 0 when it is gone.
inline unsigned long long process_start(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(f, s);
    size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream ss(s.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && ss >> field; i++)
        if (i == 22) return strtoull(field.c_str(), nullptr, 10);
    return 0;
}

// The comment of a user this process makes.
inline std::string test_user_comment() {
    return std::string(test_user_mark()) + " " + std::to_string(getpid()) + " " +
           std::to_string(process_start(getpid())) + " " + test_user_prefix();
}

// Whether a passwd comment marks a user whose run (of this prefix) has ended.
inline bool test_user_is_stale(const std::string &name, const std::string &comment) {
    const std::string mark = test_user_mark();
    if (comment.rfind(mark, 0) != 0 || name.rfind(test_user_prefix(), 0) != 0) return false;
    std::stringstream ss(comment.substr(mark.size()));
    long pid = 0;
    unsigned long long start = 0;
    std::string prefix;
    ss >> pid >> start >> prefix;
    if (prefix != test_user_prefix()) return false;  // another run's, or one from before the prefix
    if (pid <= 1) return true;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    return start != 0 && process_start(static_cast<pid_t>(pid)) != start;  // the pid is another's now
}

// Removes the test users of this run's prefix whose making process is gone (root only).
inline void remove_stale_test_users() {
    if (geteuid() != 0) return;
    std::vector<std::string> stale;
    std::ifstream pw("/etc/passwd");
    std::string line;
    while (std::getline(pw, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string x;
        while (std::getline(ss, x, ':')) f.push_back(x);
        if (f.size() >= 5 && test_user_is_stale(f[0], f[4])) stale.push_back(f[0]);
    }
    for (auto &u : stale) {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execl("/usr/sbin/userdel", "userdel", u.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

// A user of its own for one test program (the name is the run's prefix, what follows "zv" in the
// harness's prefix and the process id), with a supplementary group of its own when asked for, made
// with useradd and removed again at the end. Root only: made() is false otherwise, or when the
// tools failed.
class ScopedTestUser {
public:
    ScopedTestUser(const std::string &prefix, const std::string &home, bool with_group) {
        if (geteuid() != 0) return;
        remove_stale_test_users();
        std::string tag = std::to_string(getpid());
        std::string name = test_user_name(prefix) + tag;
        std::string group = with_group ? test_user_name(prefix) + "g" + tag : "";
        if (!group.empty() && !run("groupadd " + group)) return;
        group_ = group;
        std::string extra = group.empty() ? "" : " -G " + group;
        if (!run("useradd -M -N -s /bin/sh -d " + home + extra + " -c '" + test_user_comment() + "' " + name))
            return;
        name_ = name;
        home_ = home;
        if (struct passwd *pw = getpwnam(name.c_str())) {
            user_.name = name;
            user_.uid = pw->pw_uid;
            user_.gid = pw->pw_gid;
            user_.home = home;
        }
    }
    ~ScopedTestUser() {
        if (!name_.empty()) run("userdel " + name_);
        if (!group_.empty()) run("groupdel " + group_);
    }
    ScopedTestUser(const ScopedTestUser &) = delete;
    ScopedTestUser &operator=(const ScopedTestUser &) = delete;

    bool made() const { return !user_.name.empty(); }
    const TestUser &user() const { return user_; }
    const std::string &name() const { return name_; }
    const std::string &group() const { return group_; }
    const std::string &home() const { return home_; }

private:
    static bool run(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
    std::string name_, group_, home_;
    TestUser user_;
};

// In a forked child: become the user for good (groups, gid, uid). Returns false on failure.
inline bool become_user(const TestUser &u) {
    if (setgroups(0, nullptr) != 0) return false;
    if (setgid(u.gid) != 0) return false;
    if (setuid(u.uid) != 0) return false;
    return getuid() == u.uid && geteuid() == u.uid;
}

// Runs fn on a thread of its own that has become u for good and answers what fn answers (-2 when
// the change failed). The raw system calls change only the calling thread's credentials, where the
// C library's would change every thread's. A forked child of a process with threads (the test's
// stand-in peers) can inherit an allocator lock another thread held and hang on it; this has no
// child. What fn starts must end before it returns: threads it leaves behind stay the user.
inline int as_user_on_thread(const TestUser &u, const std::function<int()> &fn) {
    int result = -2;
    std::thread t([&] {
        if (syscall(SYS_setgroups, 0, nullptr) != 0) return;
        if (syscall(SYS_setresgid, u.gid, u.gid, u.gid) != 0) return;
        if (syscall(SYS_setresuid, u.uid, u.uid, u.uid) != 0) return;
        result = fn();
    });
    t.join();
    return result;
}

}  // namespace zvtest

#endif
