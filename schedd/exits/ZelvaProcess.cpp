/*
 * Looks up the administrator account in the parent and switches the forked child to it before
 * exec. The constructor stores ids and groups in members, and initialize only reads them; any
 * failure there ends the child with status 255 after a line on standard error.
 */
#include "exits/ZelvaProcess.h"

#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "security/AdminAccount.h"
#include "security/ZvIdentity.h"

ZelvaProcess::ZelvaProcess() {
    snprintf(name_, sizeof(name_), "%s", TorvaneUidName.c_str());
    ZvIdentity::User u;
    if (AdminAccount::found() && ZvIdentity::lookup(TorvaneUidName.c_str(), u, true) == 0) {
        found_ = true;
        uid_ = u.uid;
        gid_ = u.gid;
        groups_ = u.groups;
        if (groups_.empty()) groups_.push_back(gid_);
    }
}

static void child_error(const char *fmt, const char *s, int n) {
    char buf[512];
    int len = s ? snprintf(buf, sizeof(buf), fmt, s, n) : snprintf(buf, sizeof(buf), fmt, n, errno);
    if (len > 0 && write(2, buf, static_cast<size_t>(len)) < 0) {
    }
    _exit(255);
}

int ZelvaProcess::initialize() {
    // Its own group: the time-out ends the exit and all it started.
    setpgid(0, 0);
    if (geteuid() != 0 && seteuid(0) != 0)
        child_error("Error: cannot set uid to %d. errno = %d\n", nullptr, 0);
    // Only the account this machine knows.
    if (!found_) child_error("Error: cannot set user to %s. errno = %d\n", name_, ENOENT);
    // The order matters: groups and gid can be changed only while the child is still root, so the
    // uid goes last. Setting real, effective and saved ids together leaves no way back.
    if (syscall(SYS_setgroups, groups_.size(), groups_.data()) != 0 ||
        syscall(SYS_setresgid, gid_, gid_, gid_) != 0 || syscall(SYS_setresuid, uid_, uid_, uid_) != 0)
        child_error("Error: cannot set user to %s. errno = %d\n", name_, errno);
    return 0;
}
