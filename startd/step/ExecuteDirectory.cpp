/*
 * Keeps the execute directory and its "terminated" subdirectory free of leftovers from ended
 * steps. A step's status file is the anchor: a usage file or step directory without one is
 * removed, and status files themselves are only listed for the caller until it asks for their
 * deletion by step id. Both scans first collect names and remove them after the directory is
 * closed. Entries are examined relative to the opened directory without following links, and
 * removal depends on who owns the entry. The start-up scan creates the subdirectory that the later
 * sweep expects to find.
 */
#include "startd/step/ExecuteDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "fwork/UserFileRemover.h"
#include "log/dprintf.h"
#include "starter/StepContainer.h"
#include "stepfile/StatusFile.h"
#include "stepfile/StepFile.h"

const char *const ExecuteDirectory::STATUS_PREFIX = "job_status";
const char *const ExecuteDirectory::USAGE_PREFIX = "job_usage";

namespace {

bool startsWith(const char *name, const char *prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

// Checks the range from b up to but not including e. An empty range is refused, so a step id such
// as "host..3" does not pass.
bool allDigits(const char *b, const char *e) {
    if (b == e) return false;
    for (const char *p = b; p < e; p++)
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

// A directory of ours: opened without following a link, a directory, owned by root.
int openOwnDirectory(const string &path, const char *what) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        dprintfc(D_ALWAYS, "Cannot open %s dir, %s, errno = %d. Exiting.\n", what, path.c_str(), errno);
        return -1;
    }
    struct stat st;
    // The check is made on the open descriptor, not on the path again, so the directory that was
    // checked is the one that gets scanned.
    if (fstat(fd, &st) != 0 || st.st_uid != 0) {
        dprintfc(D_ALWAYS, "Cannot open %s dir, %s: it is not owned by root. Exiting.\n", what, path.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// Whether dir holds the status file of the step named after the prefix in name ("job_usage.X"
// or the directory "X").
bool hasStatusFile(int dirfd, const char *stepId) {
    string status = string::format("%s.%s", ExecuteDirectory::STATUS_PREFIX, stepId);
    struct stat st;
    // A symbolic link or a directory with the right name does not count as a status file.
    return fstatat(dirfd, status.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ExecuteDirectory::ExecuteDirectory(const string &path) : path_(path), terminated_(path + "/terminated") {}

// Accepts a name that ends in two dot-separated numbers after a non-empty first part. "host.12.0"
// passes, as does "host.domain.12.0", since only the last two parts are tested. In "host.12" the
// backward search for a second dot reaches the start of the name, and it is refused.
bool ExecuteDirectory::isStepId(const char *name) {
    // It names files and directories: no path separator, no hidden or parent name.
    if (!name || name[0] == '.' || strchr(name, '/')) return false;
    const char *last = strrchr(name, '.');
    if (!last || last == name) return false;
    const char *prev = last - 1;
    while (prev > name && *prev != '.') prev--;
    if (prev == name) return false;
    return allDigits(prev + 1, last) && allDigits(last + 1, name + strlen(name));
}

void ExecuteDirectory::cleanupPath(const string &path, bool directory) {
    const char *slash = strrchr(path.c_str(), '/');
    // An entry named exactly "core" is left alone, whatever its type or owner.
    if (strcmp(slash ? slash + 1 : path.c_str(), "core") == 0) return;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        dprintfc(D_ALWAYS, "CLEANUP_DIR: Cannot stat %s. errno = %d.  Directory may not be removable\n",
                 path.c_str(), errno);
        return;
    }
    // The directory flag only chooses the wording of the log. What is done to the entry follows
    // from the lstat result, which reflects the entry as it is now and not as the scan saw it.
    if (directory)
        dprintfc(D_ALWAYS, "Cleanup_dir: Job %s Removing directory.\n", path.c_str());
    else
        dprintfc(D_ALWAYS, "Cleanup: erasing %s\n", path.c_str());
    // Ownership decides the way of removal: a root-owned file is unlinked here, a root-owned
    // directory is only reported, and anything else is removed under its owner's user and group
    // ids.
    if (st.st_uid == 0) {
        // Root's files here are the daemon's own; removed directly, links not followed.
        if (!S_ISDIR(st.st_mode) && unlink(path.c_str()) != 0)
            dprintfc(D_ALWAYS, "Failed to remove %s inode(%d), errno(%d)\n", path.c_str(),
                     static_cast<int>(st.st_ino), errno);
        if (S_ISDIR(st.st_mode))
            dprintfc(D_ALWAYS, "Job %s Cannot remove directory: it is owned by root\n", path.c_str());
        return;
    }
    string detail;
    int err = 0;
    if (S_ISDIR(st.st_mode)) {
        // The owner empties the directory; its entry in the root's execute directory is the
        // daemon's to remove (rmdir follows no link and takes only an empty directory).
        int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Once fdopendir succeeds the stream owns the descriptor and closedir closes it. The
        // explicit close below is for the case where the open worked and fdopendir did not, with
        // errno saved first.
        DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!d) {
            err = errno;
            if (fd >= 0) close(fd);
        }
        // The names are gathered before anything is deleted, so the directory does not change
        // while it is being read.
        std::vector<string> children;
        while (d) {
            struct dirent *e = readdir(d);
            if (!e) break;
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) children.push_back(path + "/" + e->d_name);
        }
        if (d) closedir(d);
        // The first failure ends the loop and also skips the rmdir, which could not succeed on a
        // directory that still has entries. The error and any detail are logged below.
        for (size_t i = 0; i < children.size() && !err; i++)
            err = UserFileRemover::remove(st.st_uid, st.st_gid, children[i], detail);
        if (!err && rmdir(path.c_str()) != 0) err = errno;
    } else {
        err = UserFileRemover::remove(st.st_uid, st.st_gid, path, detail);
    }
    if (err) {
        if (directory)
            dprintfc(D_ALWAYS, "Job %s Cannot remove directory\n", path.c_str());
        else
            dprintfc(D_ALWAYS, "Failed to remove %s inode(%d), errno(%d)\n", path.c_str(),
                     static_cast<int>(st.st_ino), err);
        if (!detail.empty()) dprintfc(D_ALWAYS, "%s\n", detail.c_str());
    }
}

namespace {

// ".<status or usage file>.new" whose file is gone.
bool isSpare(int dirFd, const char *name) {
    string file = StepFile::fileOfSpare(name);
    if (file.length() == 0) return false;
    if (!startsWith(file.c_str(), ExecuteDirectory::STATUS_PREFIX) &&
        !startsWith(file.c_str(), ExecuteDirectory::USAGE_PREFIX))
        return false;
    struct stat st;
    // Only ENOENT proves that the file is gone. After any other stat error the spare is kept.
    return fstatat(dirFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

}  // namespace

// Returns -1 when the directory cannot be opened, is not root's or lacks a usable "terminated"
// subdirectory. Failures on single entries are logged and still give 0.
int ExecuteDirectory::cleanup(std::vector<string> *statusFiles) {
    int fd = openOwnDirectory(path_, "execute");
    if (fd < 0) return -1;
    // EEXIST is the normal case on every start but the first.
    if (mkdirat(fd, "terminated", 0755) != 0 && errno != EEXIST) {
        dprintfc(D_ALWAYS, "Cannot create terminated dir, %s, errno = %d. Exiting.\n", terminated_.c_str(),
                 errno);
        close(fd);
        return -1;
    }
    DIR *d = fdopendir(fd);
    if (!d) {
        dprintfc(D_ALWAYS, "Cannot open execute dir, %s, errno = %d. Exiting.\n", path_.c_str(), errno);
        close(fd);
        return -1;
    }
    // Pairs each path with whether it is to be logged as a directory.
    std::vector<std::pair<string, bool>> remove;
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..") || !strcmp(name, "terminated")) continue;
        string full = path_ + "/" + name;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            dprintfc(D_ALWAYS, "Could not stat file %s errno = %d\n", full.c_str(), errno);
            continue;
        }
        if (isSpare(fd, name)) {
            // A file's spare outlives it only when the daemon ended between the two removals.
            remove.push_back({full, false});
        } else if (startsWith(name, STATUS_PREFIX)) {
            // The step is taken up again once the scan is done.
            if (statusFiles && S_ISREG(st.st_mode)) statusFiles->push_back(full);
        } else if (!S_ISDIR(st.st_mode)) {
            if (!startsWith(name, USAGE_PREFIX)) continue;  // not ours: left alone
            const char *id = name + strlen(USAGE_PREFIX);
            // Steps over the separator: "job_usage.host.12.0" gives "host.12.0". A bare
            // "job_usage" has nothing to step over and leaves an empty id.
            if (*id) id++;
            if (!hasStatusFile(fd, id)) remove.push_back({full, false});
        } else if (isStepId(name) && !hasStatusFile(fd, name)) {
            remove.push_back({full, true});
        }
    }
    closedir(d);
    // Runs after closedir, so the removals cannot disturb the scan, and every status file lookup
    // was made before anything was removed.
    for (auto &r : remove) cleanupPath(r.first, r.second);
    return 0;
}

// Sorts the ended steps' status files by age into two lists, either of which may be null when the
// caller does not want it, and removes usage files that have lost their status file. Does not
// create the directory: if it is absent, the result is -1.
int ExecuteDirectory::checkTerminated(std::vector<string> *stale, std::vector<string> *fresh) {
    int fd = openOwnDirectory(terminated_, "terminated");
    if (fd < 0) return -1;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return -1;
    }
    time_t now = time(nullptr);
    std::vector<string> remove;
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
        string full = terminated_ + "/" + name;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            dprintfc(D_ALWAYS, "Could not stat file %s errno = %d\n", full.c_str(), errno);
            continue;
        }
        if (startsWith(name, STATUS_PREFIX)) {
            // Age is counted from the last modification, in seconds: a file 3600 seconds old still
            // counts as fresh, one of 3601 is stale.
            if (now - st.st_mtime > 3600) {
                if (stale) stale->push_back(full);
            } else if (fresh) {
                fresh->push_back(full);
            }
            continue;
        }
        if (!startsWith(name, USAGE_PREFIX) || S_ISDIR(st.st_mode)) continue;
        const char *id = name + strlen(USAGE_PREFIX);
        if (*id) id++;
        // A usage file whose status file is still here stays, because deleteStatusFiles removes
        // the two together.
        if (!hasStatusFile(fd, id)) remove.push_back(full);
    }
    closedir(d);
    for (auto &r : remove) cleanupPath(r, false);
    return 0;
}

// Removes a step's records from the terminated directory. The order matters: the container's name
// is stored in the status file, so the container is dealt with before that file is unlinked.
void ExecuteDirectory::deleteStatusFiles(const string &stepId) {
    string status = terminated_ + "/" + STATUS_PREFIX + "." + stepId;
    string usage = terminated_ + "/" + USAGE_PREFIX + "." + stepId;
    dprintfc(D_STARTD, "Removing status files:\n%s\n%s\n", status.c_str(), usage.c_str());
    {
        // A container the step's starter could not remove goes with the file that names it.
        StatusFile f(status);
        string text;
        StepContainer c;
        // Each test guards the next: the file must exist, hold a container entry and hold one that
        // parses. If any of these fails there is no container to remove, and the file deletions go
        // ahead.
        if (f.fileExists() == 1 && f.restore(StatusFile::STEP_CONTAINER, text) == 0 &&
            c.parse(text.c_str())) {
            std::vector<pid_t> left = c.empty();
            // Removal is tried only when emptying the container left no process behind; otherwise
            // the count of those left goes into the message.
            if (!left.empty() || !c.remove())
                dprintfc(D_ALWAYS,
                         "The step container %s of step %s cannot be removed (%d process(es) left).\n",
                         c.dir().c_str(), stepId.c_str(), static_cast<int>(left.size()));
        }
    }
    // A file already gone counts as removed, so repeating the call for the same step is harmless.
    if (unlink(status.c_str()) != 0 && errno != ENOENT) {
        // Saved at once, since the calls that build the message could change errno.
        int err = errno;
        dprintfx(D_NLS | D_ALWAYS, 0, 32, 20,
                 "%1$s: 2539-605 Cannot remove status file, %2$s, errno = %3$d [%4$s].\n", dprintf_command(),
                 status.c_str(), err, strerror(err));
    }
    if (unlink(usage.c_str()) != 0 && errno != ENOENT) {
        int err = errno;
        dprintfx(D_NLS | D_ALWAYS, 0, 32, 23,
                 "%1$s: 2539-608 Cannot remove usage file, %2$s, errno = %3$d [%4$s].\n", dprintf_command(),
                 usage.c_str(), err, strerror(err));
    }
    // The spares go after their files. If the daemon ends in between, a spare without its file
    // remains.
    StepFile::removeSpare(status);
    StepFile::removeSpare(usage);
}
