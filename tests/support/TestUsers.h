// Real users for tests that change identity: made with useradd when the test runs as root.
#ifndef ZV_TESTS_SUPPORT_TESTUSERS_H
#define ZV_TESTS_SUPPORT_TESTUSERS_H

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zvtest {

struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

// The named user, created (no home directory, no login shell) when missing. False when that is
// not possible, i.e. when not running as root.
inline bool ensure_test_user(const std::string &name, TestUser *out) {
    struct passwd *pw = getpwnam(name.c_str());
    if (!pw) {
        if (geteuid() != 0) return false;
        std::string cmd = "useradd -M -N -s /usr/sbin/nologin " + name + " >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) return false;
        pw = getpwnam(name.c_str());
        if (!pw) return false;
    }
    out->name = name;
    out->uid = pw->pw_uid;
    out->gid = pw->pw_gid;
    out->home = pw->pw_dir ? pw->pw_dir : "";
    return true;
}

// In a forked child: become the user for good (groups, gid, uid). Returns false on failure.
inline bool become_user(const TestUser &u) {
    if (setgroups(0, nullptr) != 0) return false;
    if (setgid(u.gid) != 0) return false;
    if (setuid(u.uid) != 0) return false;
    return getuid() == u.uid && geteuid() == u.uid;
}

}  // namespace zvtest

#endif
