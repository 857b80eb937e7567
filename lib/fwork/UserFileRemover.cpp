#include "fwork/UserFileRemover.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log/dprintf.h"

namespace {
const int MAX_DEPTH = 512;

// What the child tells the parent: the first failure's errno and where it happened.
struct Outcome {
    int err = 0;
    char where[480] = {0};
};

void note(Outcome &o, int err, const char *what, const char *name) {
    if (o.err) return;
    o.err = err;
    snprintf(o.where, sizeof o.where, "%s %s", what, name);
}

// Empties the directory open at fd; keeps going past failures, the first one is kept.
void empty_dir(int fd, int depth, Outcome &o) {
    DIR *d = fdopendir(fd);
    if (!d) {
        note(o, errno, "cannot read directory", "");
        close(fd);
        return;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    for (const std::string &n : names) {
        struct stat st;
        if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) note(o, errno, "cannot look at", n.c_str());
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (depth >= MAX_DEPTH) {
                note(o, ELOOP, "too deep at", n.c_str());
                continue;
            }
            int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                note(o, errno, "cannot open", n.c_str());
                continue;
            }
            empty_dir(sub, depth + 1, o);
            if (unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0) note(o, errno, "cannot remove", n.c_str());
        } else if (unlinkat(fd, n.c_str(), 0) != 0) {
            note(o, errno, "cannot remove", n.c_str());
        }
    }
    closedir(d);
}

// The child's work, already as the user.
void remove_path(const char *path, Outcome &o) {
    int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        note(o, errno, "cannot open", "/");
        return;
    }
    std::vector<std::string> parts;
    std::string p(path);
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        if (j > i) parts.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    if (parts.empty()) {
        note(o, EINVAL, "nothing to remove in", path);
        close(dir);
        return;
    }
    for (const std::string &c : parts)
        if (c == "." || c == "..") {
            note(o, EINVAL, "a relative step in", path);
            close(dir);
            return;
        }
    for (size_t k = 0; k + 1 < parts.size(); k++) {
        int next = openat(dir, parts[k].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link on the way (ELOOP, or ENOTDIR for O_PATH) ends the removal.
            note(o, errno, "cannot go through", parts[k].c_str());
            close(dir);
            return;
        }
        close(dir);
        dir = next;
    }
    const char *last = parts.back().c_str();
    struct stat st;
    if (fstatat(dir, last, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        note(o, errno, "cannot look at", last);
    } else if (S_ISDIR(st.st_mode)) {
        int sub = openat(dir, last, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            note(o, errno, "cannot open", last);
        } else {
            empty_dir(sub, 1, o);
            if (unlinkat(dir, last, AT_REMOVEDIR) != 0) note(o, errno, "cannot remove", last);
        }
    } else if (unlinkat(dir, last, 0) != 0) {
        note(o, errno, "cannot remove", last);
    }
    close(dir);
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
    int rep[2];
    if (pipe2(rep, O_CLOEXEC) != 0) {
        int e = errno;
        detail = string::format("cannot make a pipe, errno = %d", e);
        return e;
    }
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        close(rep[0]);
        close(rep[1]);
        detail = string::format("cannot fork, errno = %d", e);
        return e;
    }
    if (pid == 0) {
        close(rep[0]);
        Outcome o;
        if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0) {
            note(o, errno, "cannot become the user for", path.c_str());
        } else if (geteuid() != uid || getuid() != uid) {
            note(o, EPERM, "still not the user for", path.c_str());
        } else {
            umask(077);
            remove_path(path.c_str(), o);
        }
        ssize_t w = write(rep[1], &o, sizeof o);
        (void)w;
        _exit(o.err ? 1 : 0);
    }
    close(rep[1]);
    Outcome o;
    ssize_t n;
    do {
        n = read(rep[0], &o, sizeof o);
    } while (n < 0 && errno == EINTR);
    close(rep[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
