/*
 * Looks up users, switches the process to their ids and answers access and limit questions.
 * pw_lookup serves both getpw wrappers, from whose entries lookup() and lookupSelf() fill a User.
 * become() applies that User in a fixed order and reads the result back from the kernel, while
 * zv_accessx_user() does the switch in a forked child through become_raw(), leaving the caller's
 * ids alone. Failures that answer -1 leave the reason in errno.
 */
#include "security/ZvIdentity.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// getpw*_r with a buffer that grows until the entry fits.
template <class Fn>
int pw_lookup(Fn fn, struct passwd *pw, char **buf, int size) {
    if (!pw || !buf) {
        errno = EINVAL;
        return -1;
    }
    // size must be the true size of *buf when one is given. The strings in *pw will point into
    // that buffer, so it has to outlive them.
    if (!*buf || size < 128) {
        // The caller's buffer is too small to start with (or absent): replace it by one that is not.
        size = size < 128 ? 128 : size;
        // A failed realloc leaves the old block in *buf, still the caller's to free.
        char *nb = static_cast<char *>(realloc(*buf, size));
        if (!nb) {
            errno = ENOMEM;
            return -1;
        }
        *buf = nb;
    }
    for (;;) {
        if (!*buf) {
            errno = ENOMEM;
            return -1;
        }
        struct passwd *res = nullptr;
        int rc = fn(pw, *buf, (size_t)size, &res);
        // From 128 the size doubles to 256, 512 and so on up to 1 MiB; ERANGE at that size is
        // returned as the error.
        if (rc == ERANGE && size < (1 << 20)) {
            size *= 2;
            char *nb = static_cast<char *>(realloc(*buf, size));
            if (!nb) {
                errno = ENOMEM;
                return -1;
            }
            *buf = nb;
            continue;
        }
        if (rc != 0) {
            // The getpw*_r calls return the error number instead of setting errno.
            errno = rc;
            return -1;
        }
        // A zero return with no result means the search worked but found no such user.
        if (!res) {
            errno = ENOENT;
            return -1;
        }
        return 0;
    }
}

// Copies the strings out of pw, so the buffer behind them can be freed afterwards.
int fill_user(struct passwd &pw, ZvIdentity::User &u, bool groups) {
    u.name = pw.pw_name;
    u.uid = pw.pw_uid;
    u.gid = pw.pw_gid;
    u.home = pw.pw_dir ? pw.pw_dir : "";
    u.shell = pw.pw_shell ? pw.pw_shell : "";
    u.groups.clear();
    if (!groups) return 0;
    int n = 32;
    for (int tries = 0; tries < 8; tries++) {
        std::vector<gid_t> g(n);
        int got = n;
        if (getgrouplist(pw.pw_name, pw.pw_gid, g.data(), &got) >= 0) {
            g.resize(got);
            u.groups = g;
            return 0;
        }
        // On a short array getgrouplist puts the needed count in got: with 40 groups and room for
        // 32 the next try has 40. If it gives no larger number the room doubles. The loop is
        // bounded in case the list keeps growing.
        n = got > n ? got : n * 2;
    }
    errno = ENOMEM;
    return -1;
}

// Room for a group list without the allocator (the checks run after fork in a threaded process):
// on the stack when small, else mapped.
class GidRoom {
public:
    explicit GidRoom(size_t n) : n_(n), p_(local_) {
        // Up to 256 ids stay in local_; more are mapped. data() is null when the mapping failed,
        // so callers test it first.
        if (n > sizeof local_ / sizeof local_[0]) {
            void *m =
                mmap(nullptr, n * sizeof(gid_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            p_ = m == MAP_FAILED ? nullptr : static_cast<gid_t *>(m);
        }
    }
    ~GidRoom() {
        if (p_ && p_ != local_) munmap(p_, n_ * sizeof(gid_t));
    }
    GidRoom(const GidRoom &) = delete;
    GidRoom &operator=(const GidRoom &) = delete;
    gid_t *data() { return p_; }

private:
    size_t n_;
    gid_t *p_;
    gid_t local_[256];
};

// Sorts g in place and drops repeats; answers the count left.
size_t sort_unique(gid_t *g, size_t n) {
    std::sort(g, g + n);
    return static_cast<size_t>(std::unique(g, g + n) - g);
}

// Whether the process's group list is want, as a set.
bool groups_are(const std::vector<gid_t> &want) {
    // With size 0 getgroups only tells the count.
    int n = getgroups(0, nullptr);
    if (n < 0) return false;
    GidRoom cur(n > 0 ? n : 1), w(want.empty() ? 1 : want.size());
    if (!cur.data() || !w.data()) return false;
    if (n > 0 && (n = getgroups(n, cur.data())) < 0) return false;
    std::copy(want.begin(), want.end(), w.data());
    size_t a = sort_unique(cur.data(), n), b = sort_unique(w.data(), want.size());
    // Order and repeats do not matter: {20, 10, 20} and {10, 20} both come down to 10, 20 and
    // match.
    return a == b && std::equal(cur.data(), cur.data() + a, w.data());
}

// A user database entry (found by get into pw and its buffer) as a User.
template <class Get>
int lookup_user(Get get, ZvIdentity::User &user, bool groups = true) {
    struct passwd pw;
    char *buf = nullptr;
    int rc = get(&pw, &buf);
    if (rc == 0) rc = fill_user(pw, user, groups);
    // free may change errno, which still has to carry the reason of the failed look-up.
    int e = errno;
    free(buf);
    errno = e;
    return rc;
}

// Async-signal-safe: used after fork in a threaded process.
int become_raw(const ZvIdentity::User &u) {
    // The same order as become(), but with bare system calls and a group list filled before the
    // fork, so nothing is allocated here. Groups go first, because changing them needs the
    // privilege that setresuid gives up.
    if (geteuid() != 0 && getuid() == 0 && seteuid(0) != 0) return -1;
    if (setgroups(u.groups.size(), u.groups.data()) != 0) return -1;
    if (setresgid(u.gid, u.gid, u.gid) != 0) return -1;
    if (setresuid(u.uid, u.uid, u.uid) != 0) return -1;
    // Getting root back must fail; if it works, the switch has not held.
    if (u.uid != 0 && setuid(0) == 0) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

}  // namespace

int getpwnam_zv(const char *name, struct passwd *pw, char **buf, int size) {
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    return pw_lookup([name](struct passwd *p, char *b, size_t n,
                            struct passwd **r) { return getpwnam_r(name, p, b, n, r); },
                     pw, buf, size);
}

int getpwuid_zv(uid_t uid, struct passwd *pw, char **buf, int size) {
    return pw_lookup(
        [uid](struct passwd *p, char *b, size_t n, struct passwd **r) { return getpwuid_r(uid, p, b, n, r); },
        pw, buf, size);
}

int ZvIdentity::lookup(const char *name, User &user, bool groups) {
    return lookup_user([name](struct passwd *pw, char **buf) { return getpwnam_zv(name, pw, buf, 128); },
                       user, groups);
}

int ZvIdentity::lookupSelf(User &user) {
    uid_t uid = getuid();
    // A lookup of the group list reads every group source of the host, loading their modules:
    // longer than the rest of a short command's start.
    std::vector<gid_t> held;
    // The held groups count as the user's only when the effective user is the real one; otherwise,
    // or when getgroups fails, held stays empty and the database is asked.
    int n = geteuid() == uid ? getgroups(0, nullptr) : 0;
    if (n > 0) {
        held.resize(n);
        n = getgroups(n, held.data());
        held.resize(n > 0 ? n : 0);
    }
    // held.empty() is the flag for reading the groups, so the slow group look-up is skipped when
    // the process already supplied them.
    int rc = lookup_user([uid](struct passwd *pw, char **buf) { return getpwuid_zv(uid, pw, buf, 128); },
                         user, held.empty());
    if (rc != 0 || held.empty()) return rc;
    // In the database's order: the user's own group first.
    std::vector<gid_t> g{user.gid};
    // With own group 100 and held groups 27, 100, 44 the result is 100, 27, 44.
    for (gid_t x : held)
        if (std::find(g.begin(), g.end(), x) == g.end()) g.push_back(x);
    user.groups = g;
    return 0;
}

int ZvIdentity::setGroups(const User &user) {
    if (setgroups(user.groups.size(), user.groups.data()) != 0) return -1;
    // Reads the list back from the kernel instead of relying on the return value alone.
    if (!groups_are(user.groups)) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

int ZvIdentity::setRgidEgid(gid_t gid) {
    if (setresgid(gid, gid, gid) != 0) return -1;
    gid_t r, e, s;
    // The saved id is compared as well, since a process may return to a group left there.
    if (getresgid(&r, &e, &s) != 0 || r != gid || e != gid || s != gid) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

int ZvIdentity::setEuid(uid_t uid) {
    if (geteuid() == uid) return 0;
    // From one user to another goes through root, which only a saved root id allows.
    if (geteuid() != 0 && uid != 0 && seteuid(0) != 0) return -1;
    // Going from 1000 to 1001 takes two steps, to 0 above and to 1001 here. The real and saved ids
    // are not touched by the second.
    if (seteuid(uid) != 0) return -1;
    if (geteuid() != uid) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

int ZvIdentity::setRuidEuid(uid_t uid) {
    // Root is taken up first because setting all three ids to a foreign user needs it. When the
    // effective id is already uid this is skipped: a process may set its ids to one it holds.
    if (geteuid() != 0 && geteuid() != uid && seteuid(0) != 0) return -1;
    if (setresuid(uid, uid, uid) != 0) return -1;
    uid_t r, e, s;
    if (getresuid(&r, &e, &s) != 0 || r != uid || e != uid || s != uid) {
        errno = EPERM;
        return -1;
    }
    if (uid != 0 && setuid(0) == 0) {
        errno = EPERM;  // root came back: the change did not hold
        return -1;
    }
    return 0;
}

int ZvIdentity::become(const User &user) {
    // A root process working under another effective user takes root up again, without which
    // setgroups would be refused.
    if (geteuid() != 0 && getuid() == 0 && seteuid(0) != 0) return -1;
    // Groups, then group ids, then user ids: after the last step the right to make the first two
    // changes is gone.
    if (setGroups(user) != 0) return -1;
    if (setRgidEgid(user.gid) != 0) return -1;
    if (setRuidEuid(user.uid) != 0) return -1;
    // The steps checked their own ids; this looks at the final state as a whole.
    if (!isExactly(user)) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

bool ZvIdentity::isExactly(const User &user) {
    uid_t r, e, s;
    gid_t gr, ge, gs;
    if (getresuid(&r, &e, &s) != 0 || r != user.uid || e != user.uid || s != user.uid) return false;
    if (getresgid(&gr, &ge, &gs) != 0 || gr != user.gid || ge != user.gid || gs != user.gid) return false;
    return groups_are(user.groups);
}

int zv_linux_setpcred(const char *user, int *err) {
    ZvIdentity::User u;
    // A null name sets EINVAL and gives -1 through the comma expression, so it shares the error
    // path below.
    int rc = user ? ZvIdentity::lookup(user, u) : (errno = EINVAL, -1);
    if (rc == 0) rc = ZvIdentity::become(u);
    if (rc != 0 && err) *err = errno;
    return rc;
}

int zv_accessx(const char *path, int mode, int who) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // Other bits are dropped. With mode 0 the permission tests below hold trivially, leaving just
    // the question whether stat finds the path.
    mode &= (R_OK | W_OK | X_OK);
    switch (who) {
        case ZV_ACC_SELF:
            // AT_EACCESS makes the kernel judge by the effective ids; access() in the next case
            // uses the real ones.
            return faccessat(AT_FDCWD, path, mode, AT_EACCESS);
        case ZV_ACC_INVOKER:
            return access(path, mode);
        case ZV_ACC_OTHERS:
        case ZV_ACC_ANY:
        case ZV_ACC_ALL:
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    // The three digits use the same bits as R_OK, W_OK and X_OK. For file mode 0754 they are 7, 5
    // and 4: asking for read and execute (5) succeeds for ZV_ACC_ANY, but fails for ZV_ACC_OTHERS
    // and ZV_ACC_ALL, as 4 & 5 is 4.
    int owner = (st.st_mode >> 6) & 7, group = (st.st_mode >> 3) & 7, other = st.st_mode & 7;
    bool ok;
    if (who == ZV_ACC_OTHERS)
        ok = (other & mode) == mode;
    else if (who == ZV_ACC_ANY)
        ok = (owner & mode) == mode || (group & mode) == mode || (other & mode) == mode;
    else
        ok = (owner & mode) == mode && (group & mode) == mode && (other & mode) == mode;
    if (!ok) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int zv_accessx_user(const char *path, int mode, const char *user) {
    ZvIdentity::User u;
    if (!path || !user) {
        errno = EINVAL;
        return -1;
    }
    // Done before the fork, because the look-up allocates memory and the child of a threaded
    // process must not.
    if (ZvIdentity::lookup(user, u) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The exit status carries errno to the parent, with a fallback so that a failure never
        // exits as 0. _exit skips the exit handlers and stdio flushing inherited from the parent.
        if (become_raw(u) != 0) _exit(errno ? errno : EPERM);
        _exit(access(path, mode & (R_OK | W_OK | X_OK)) == 0 ? 0 : (errno ? errno : EACCES));
    }
    int status = 0;
    // A signal that interrupts the wait must not leave the child unreaped.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    // A child ended by a signal has no exit code to pass on and is reported as EPERM. A failed
    // switch to the user also arrives here, with its own errno.
    errno = WIFEXITED(status) ? WEXITSTATUS(status) : EPERM;
    return -1;
}

int zv_linux_getrlimit64(int resource, struct rlimit64 *limit) {
    // The range is checked before the cast to the library's enum type, and a null limit is refused
    // before the call.
    if (resource < 0 || resource >= RLIMIT_NLIMITS || !limit) {
        errno = EINVAL;
        return -1;
    }
    return getrlimit64((__rlimit_resource)resource, limit);
}

int zv_linux_setrlimit64(int resource, const struct rlimit64 *limit) {
    if (resource < 0 || resource >= RLIMIT_NLIMITS || !limit) {
        errno = EINVAL;
        return -1;
    }
    return setrlimit64((__rlimit_resource)resource, limit);
}
