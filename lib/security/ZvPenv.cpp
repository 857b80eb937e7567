/*
 * Starts a program as another user in two halves that share the object's state. The first half
 * looks the user up, refuses uid 0, and fills the environment strings, the pointer array over them
 * and the list of paths to try. The second half takes on the identity, optionally closes inherited
 * descriptors and tries each path with execve. A stored error code links the halves: it is zero
 * only after a complete preparation, and otherwise the second half fails with it at once.
 */
#include "security/ZvPenv.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "security/zvsetpenv.h"

namespace {

const char DEFAULT_PATH[] = "/usr/local/bin:/usr/bin:/bin";

// Replaces the entry of the same name or appends a new one, so a name occurs once. The comparison
// includes the '=': "USER=spoof" has eq 4 and compares 5 characters, so "USERS=x" does not match.
// Text without a name or without '=' is dropped.
void put(std::vector<std::string> &env, const std::string &entry) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) return;
    for (auto &e : env)
        if (e.compare(0, eq + 1, entry, 0, eq + 1) == 0) {
            e = entry;
            return;
        }
    env.push_back(entry);
}

std::string value_of(const std::vector<std::string> &env, const char *name) {
    size_t n = strlen(name);
    for (auto &e : env)
        if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=') return e.substr(n + 1);
    return "";
}

// The highest descriptor open, read from /proc without the allocator; -1 when that cannot be read.
int highest_fd() {
    int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    int high = -1;
    alignas(8) char buf[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            // d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name
            unsigned short reclen;
            memcpy(&reclen, buf + off + 16, sizeof reclen);
            // The name follows 8 + 8 + 2 + 1 = 19 bytes of fixed fields. "." and ".." fail the
            // digit test below.
            const char *name = buf + off + 19;
            int fd = 0;
            bool digits = *name != 0;
            for (const char *c = name; *c; c++) {
                if (*c < '0' || *c > '9') {
                    digits = false;
                    break;
                }
                fd = fd * 10 + (*c - '0');
            }
            // The descriptor used for this listing is left out, as it is closed before the return.
            if (digits && fd != dir && fd > high) high = fd;
            off += reclen;
        }
    }
    close(dir);
    return high;
}

// Descriptors that the exec closes anyway are left to it: a caller may watch one of them to learn
// whether the exec happened.
void close_above_stdio() {
    int high = highest_fd();
    if (high < 0) {
        struct rlimit rl;
        high = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur > 0
                   ? static_cast<int>(rl.rlim_cur) - 1
                   : 1023;
    }
    for (int fd = 3; fd <= high; fd++) {
        int f = fcntl(fd, F_GETFD);
        if (f >= 0 && !(f & FD_CLOEXEC)) close(fd);
    }
}

}  // namespace

int ZvPenv::prepare(const char *user, int flags, char *const env[], char *const argv[]) {
    // Set before any check, so a preparation that stops early leaves exec() refusing.
    err_ = EINVAL;
    entries_.clear();
    envp_.clear();
    paths_.clear();
    if (!user || !*user || !argv || !argv[0] || !*argv[0]) {
        errno = EINVAL;
        return -1;
    }
    if (ZvIdentity::lookup(user, user_) != 0) {
        err_ = errno;
        return -1;
    }
    if (user_.uid == 0) {
        err_ = errno = EPERM;  // nothing runs as root for a user
        return -1;
    }
    flags_ = flags;
    argv_ = argv;
    // The login values go in first, so an entry of env with the same name replaces them.
    if (flags & ZV_PENV_LOGIN) {
        put(entries_, "HOME=" + std::string(user_.home.c_str()));
        put(entries_, "USER=" + std::string(user_.name.c_str()));
        put(entries_, "LOGNAME=" + std::string(user_.name.c_str()));
        put(entries_, "SHELL=" + std::string(user_.shell.empty() ? "/bin/sh" : user_.shell.c_str()));
        put(entries_, std::string("PATH=") + DEFAULT_PATH);
    }
    for (int i = 0; env && env[i]; i++)
        if (strcmp(env[i], "USRENVIRON:") != 0) put(entries_, env[i]);
    // The pointers refer to the strings inside entries_, so they are taken only after the last
    // put(); a later append could move the strings.
    for (auto &e : entries_) envp_.push_back(const_cast<char *>(e.c_str()));
    envp_.push_back(nullptr);

    direct_ = strchr(argv[0], '/') != nullptr;
    if (direct_) {
        paths_.push_back(argv[0]);
    } else {
        // The search uses the PATH of the new environment, not that of the calling process.
        std::string path = value_of(entries_, "PATH");
        if (path.empty()) path = DEFAULT_PATH;
        size_t start = 0;
        while (start <= path.size()) {
            size_t colon = path.find(':', start);
            std::string dir =
                path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // Empty parts are skipped: "/a::/b" with "sh" gives "/a/sh" and "/b/sh".
            if (!dir.empty()) paths_.push_back(dir + "/" + argv[0]);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    err_ = 0;
    return 0;
}

int ZvPenv::exec() const {
    if (err_ != 0) {
        errno = err_;
        return -1;
    }
    // A process that already is the user skips the change, which would need root's rights.
    if (!ZvIdentity::isExactly(user_) && ZvIdentity::become(user_) != 0) return -1;
    if (!ZvIdentity::isExactly(user_)) {
        errno = EPERM;
        return -1;
    }
    if (flags_ & ZV_PENV_CLOSE) close_above_stdio();

    int saved = ENOENT;
    for (const std::string &full : paths_) {
        execve(full.c_str(), argv_, envp_.data());
        if (direct_) return -1;
        // A missing file does not hide a more telling failure: EACCES in one directory followed by
        // ENOENT in the next reports EACCES.
        if (errno != ENOENT && errno != ENOTDIR) saved = errno;
    }
    errno = saved;
    return -1;
}
