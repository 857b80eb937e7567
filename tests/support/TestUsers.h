// Real users for tests that change identity: made with useradd when the test runs as root.
#ifndef ZV_TESTS_SUPPORT_TESTUSERS_H
#define ZV_TESTS_SUPPORT_TESTUSERS_H

#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace zvtest {

struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

// A user of its own for one test program (the name is the prefix and the process id), with a
// supplementary group of its own when asked for, made with useradd and removed again at the end.
// Root only: made() is false otherwise, or when the tools failed.
class ScopedTestUser {
public:
    ScopedTestUser(const std::string &prefix, const std::string &home, bool with_group) {
        if (geteuid() != 0) return;
        std::string tag = std::to_string(getpid());
        std::string name = prefix + tag;
        std::string group = with_group ? prefix + "g" + tag : "";
        if (!group.empty() && !run("groupadd " + group)) return;
        group_ = group;
        std::string extra = group.empty() ? "" : " -G " + group;
        if (!run("useradd -M -N -s /bin/sh -d " + home + extra + " " + name)) return;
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
