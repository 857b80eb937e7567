#include "fwork/UserFileRemover.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fwork/SharedChild.h"
#include "log/dprintf.h"
#include "thread/WithoutRunLock.h"

namespace {
const int MAX_DEPTH = 512;
// Directory entries are read this much at a time, into a buffer per level of the walk.
const size_t DIRENT_BUF = 4096;

// What the child tells the parent: the first failure's errno and where it happened.
struct Outcome {
    int err = 0;
    char where[480] = {0};
};

// Everything below runs in the child of a process with threads: a lock another thread held at
// the fork stays held here (the allocator's among them), so only plain system calls are made.
void append(char *to, size_t size, const char *text) {
    size_t n = strlen(to);
    while (*text && n + 1 < size) to[n++] = *text++;
    to[n] = 0;
}

void note(Outcome &o, int err, const char *what, const char *name) {
    if (o.err) return;
    o.err = err;
    o.where[0] = 0;
    append(o.where, sizeof o.where, what);
    append(o.where, sizeof o.where, " ");
    append(o.where, sizeof o.where, name);
}

struct linux_dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Empties the directory open at fd (closed here); keeps going past failures, the first one is
// kept. bufs holds a buffer for this level and every deeper one.
void empty_dir(int fd, int depth, char *bufs, Outcome &o) {
    char *buf = bufs + static_cast<size_t>(depth) * DIRENT_BUF;
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, DIRENT_BUF);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) note(o, errno, "cannot read directory", "");
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            linux_dirent64 *e = reinterpret_cast<linux_dirent64 *>(buf + at);
            at += e->d_reclen;
            const char *name = e->d_name;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            struct stat st;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) note(o, errno, "cannot look at", name);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (depth + 1 >= MAX_DEPTH) {
                    note(o, ELOOP, "too deep at", name);
                    continue;
                }
                int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) {
                    note(o, errno, "cannot open", name);
                    continue;
                }
                empty_dir(sub, depth + 1, bufs, o);
                if (unlinkat(fd, name, AT_REMOVEDIR) != 0) note(o, errno, "cannot remove", name);
            } else if (unlinkat(fd, name, 0) != 0) {
                note(o, errno, "cannot remove", name);
            }
        }
    }
    close(fd);
}

// The child's work, already as the user: parts are the path's components (none "." or ".."),
// made by the parent.
void remove_path(const std::vector<const char *> &parts, char *bufs, Outcome &o) {
    int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        note(o, errno, "cannot open", "/");
        return;
    }
    for (size_t k = 0; k + 1 < parts.size(); k++) {
        int next = openat(dir, parts[k], O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link on the way (ELOOP, or ENOTDIR for O_PATH) ends the removal.
            note(o, errno, "cannot go through", parts[k]);
            close(dir);
            return;
        }
        close(dir);
        dir = next;
    }
    const char *last = parts.back();
    struct stat st;
    if (fstatat(dir, last, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        note(o, errno, "cannot look at", last);
    } else if (S_ISDIR(st.st_mode)) {
        int sub = openat(dir, last, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            note(o, errno, "cannot open", last);
        } else {
            empty_dir(sub, 1, bufs, o);
            if (unlinkat(dir, last, AT_REMOVEDIR) != 0) note(o, errno, "cannot remove", last);
        }
    } else if (unlinkat(dir, last, 0) != 0) {
        note(o, errno, "cannot remove", last);
    }
    close(dir);
}
struct RemoverChild {
    const std::vector<gid_t> *groups;
    gid_t gid;
    uid_t uid;
    const std::vector<const char *> *parts;
    const char *path_text;
    char *bufs;
    int report;
};

// The child: the system calls themselves, which change this task's identity alone.
int remover_main(void *arg) {
    const RemoverChild &c = *static_cast<const RemoverChild *>(arg);
    Outcome o;
    if (syscall(SYS_setgroups, c.groups->size(), c.groups->data()) != 0 ||
        syscall(SYS_setresgid, c.gid, c.gid, c.gid) != 0 ||
        syscall(SYS_setresuid, c.uid, c.uid, c.uid) != 0) {
        note(o, errno, "cannot become the user for", c.path_text);
    } else if (static_cast<uid_t>(syscall(SYS_geteuid)) != c.uid ||
               static_cast<uid_t>(syscall(SYS_getuid)) != c.uid) {
        note(o, EPERM, "still not the user for", c.path_text);
    } else {
        umask(077);
        remove_path(*c.parts, c.bufs, o);
    }
    ssize_t w = write(c.report, &o, sizeof o);
    (void)w;
    return o.err ? 1 : 0;
}
}  // namespace

int UserFileRemover::remove(uid_t uid, gid_t gid, const string &path, string &detail) {
    if (uid == 0) {
        detail = "files are never removed as root on a user's behalf";
        return EPERM;
    }
    if (path.empty() || path.c_str()[0] != '/') {
        detail = string::format("%s is not an absolute path", path.c_str());
        return EINVAL;
    }
    // The groups are looked up here: the child of a threaded process keeps to plain system calls.
    std::vector<gid_t> groups(1, gid);
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res) {
        int n = 64;
        groups.resize(static_cast<size_t>(n));
        if (getgrouplist(pw.pw_name, gid, groups.data(), &n) < 0) {
            groups.resize(static_cast<size_t>(n));
            if (getgrouplist(pw.pw_name, gid, groups.data(), &n) < 0) n = 1, groups[0] = gid;
        }
        groups.resize(static_cast<size_t>(n));
    }
    // The path's components, split here: the child only walks them.
    std::vector<std::string> names;
    std::string p(path.c_str());
    for (size_t i = 0; i < p.size();) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        if (j > i) names.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    if (names.empty()) {
        detail = string::format("nothing to remove in %s", path.c_str());
        return EINVAL;
    }
    for (const std::string &c : names)
        if (c == "." || c == "..") {
            detail = string::format("a relative step in %s", path.c_str());
            return EINVAL;
        }
    std::vector<const char *> parts;
    for (const std::string &c : names) parts.push_back(c.c_str());
    const char *path_text = path.c_str();
    // The buffers of the child's walk, one per level; pages are only touched as deep as it goes.
    size_t bufs_size = static_cast<size_t>(MAX_DEPTH) * DIRENT_BUF;
    void *bufs = mmap(nullptr, bufs_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bufs == MAP_FAILED) {
        int e = errno;
        detail = string::format("cannot map the walk's buffers, errno = %d", e);
        return e;
    }
    int rep[2];
    if (pipe2(rep, O_CLOEXEC) != 0) {
        int e = errno;
        munmap(bufs, bufs_size);
        detail = string::format("cannot make a pipe, errno = %d", e);
        return e;
    }
    RemoverChild c{&groups, gid, uid, &parts, path_text, static_cast<char *>(bufs), rep[1]};
    Outcome o;
    ssize_t n;
    int status = 0;
    pid_t pid;
    {
        // The child's walk is a wait like any other: the daemon's other threads go on meanwhile
        // (the calling thread waits for the child to end).
        WithoutRunLock free;
        pid = SharedChild::start(&remover_main, &c);
        int e = errno;
        close(rep[1]);
        if (pid < 0) {
            close(rep[0]);
            munmap(bufs, bufs_size);
            detail = string::format("cannot start the removal, errno = %d", e);
            return e;
        }
        do {
            n = read(rep[0], &o, sizeof o);
        } while (n < 0 && errno == EINTR);
        close(rep[0]);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    munmap(bufs, bufs_size);
    if (n != static_cast<ssize_t>(sizeof o)) {
        detail =
            string::format("the removal of %s ended without an answer (status %d)", path.c_str(), status);
        return ECHILD;
    }
    o.where[sizeof o.where - 1] = 0;
    if (o.err) {
        detail = string::format("%s: %s", o.where, strerror(o.err));
        dprintfx(D_ALWAYS, 0, "Removal of %s as uid %d: %s\n", path.c_str(), static_cast<int>(uid),
                 detail.c_str());
    } else {
        detail.clear();
    }
    return o.err;
}
