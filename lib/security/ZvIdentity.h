// Taking on a user's identity, and the user-database and limit calls that go with it. Every change
// is checked afterwards: a process that acts for a user must not keep a way back to root.
#ifndef ZV_SECURITY_ZVIDENTITY_H
#define ZV_SECURITY_ZVIDENTITY_H

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <vector>

#include "text/zvstring.h"

class ZvIdentity {
public:
    // A user as the user database gives it, with the supplementary groups.
    struct User {
        string name;
        uid_t uid = (uid_t)-1;
        gid_t gid = (gid_t)-1;
        string home;
        string shell;
        std::vector<gid_t> groups;
    };

    // 0 and the user filled; -1 with errno (ENOENT when there is no such user).
    // Without groups the supplementary groups are not looked up (each lookup reads every group
    // source of the host) and stay empty.
    static int lookup(const char *name, User &user, bool groups = true);
    // The process's real user. Its groups are those the process holds when it runs as that user
    // and holds any (what its login gave it); else the user database's.
    static int lookupSelf(User &user);

    // Each returns 0, or -1 with errno set; each checks the ids it set before answering 0.
    static int setGroups(const User &user);  // the user's supplementary groups
    static int setRgidEgid(gid_t gid);       // real and effective group (the saved one too)
    static int setEuid(uid_t uid);           // effective user only: the way back stays
    static int setRuidEuid(uid_t uid);       // real, effective and saved user: no way back
    // The whole change: groups, group ids, then user ids; for a user other than root, checks too
    // that root cannot be taken back.
    static int become(const User &user);

    // Whether every user id and group id of the process is the user's, with no way back to root.
    static bool isExactly(const User &user);
};

// Thread-safe user-database look-ups. *buf is a malloc'd buffer of size bytes (or null) that the
// call may enlarge; the caller frees it on every path. 0 on success; -1 when there is no such user
// or the look-up failed (errno set; ENOENT for no such user).
int getpwnam_zv(const char *name, struct passwd *pw, char **buf, int size);
int getpwuid_zv(uid_t uid, struct passwd *pw, char **buf, int size);

// Switches the process's user, group and group list to those of user for good. 0, or -1 with *err
// (when given) and errno set to the reason.
int zv_linux_setpcred(const char *user, int *err);

// Access checks. who: 0 the effective ids, 1 the real ids, 8 users other than the owner and group,
// 16 some user, 32 every user (owner, group and others alike). mode as for access(2) (0 is
// existence). 0 when access is given, -1 with errno otherwise.
enum { ZV_ACC_SELF = 0, ZV_ACC_INVOKER = 1, ZV_ACC_OTHERS = 8, ZV_ACC_ANY = 16, ZV_ACC_ALL = 32 };
int zv_accessx(const char *path, int mode, int who);
// The same check as the named user would meet it, made by a child process that becomes the user
// (needs root). 0 when the user has access, -1 with errno otherwise.
int zv_accessx_user(const char *path, int mode, const char *user);

// Process limits by resource number (0 CPU time, 1 file size, 2 data size, 3 stack size, 4 core
// file size, 5 resident set size, then the system's own numbers), 64-bit values.
int zv_linux_getrlimit64(int resource, struct rlimit64 *limit);
int zv_linux_setrlimit64(int resource, const struct rlimit64 *limit);

#endif
