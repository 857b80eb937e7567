/*
 * Checks and opens files that users or jobs name, and makes or syncs directories. openUserFile
 * looks at the path for devices and sockets, opens without waiting, then judges the descriptor
 * with kindTaken; openRegularFile is a narrow form of it. With USER_FILE_OWN_LINKS the open goes
 * through openOwnLinks, which walks final links one by one. These openers report failure in errno,
 * so cleanup saves and restores it, and userFileError turns it and the kind found into text.
 */
#include "util/zvfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "text/zvstring.h"

int checkParentDirectory(const char *name, int) {
    if (!name || !*name) return ENOENT;
    string path(name);
    int slash = path.rfind('/');
    // For example "log" has the parent ".", "/log" has "/", and "out/log" has "out".
    string parent = slash < 0 ? string(".") : (slash == 0 ? string("/") : path.substr(0, slash));
    struct stat st;
    if (stat(parent.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // An existing file is judged by its own permissions when it is opened.
    if (stat(name, &st) == 0) return 0;
    // A new entry needs both write and search permission; AT_EACCESS asks for the effective ids,
    // where plain access would use the real ones.
    if (faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

long long get_fs_freeblocks(const char *path) {
    struct statvfs fs;
    if (!path || statvfs(path, &fs) != 0) return -1;
    unsigned long long unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    // Counted in 128 bits so that a huge file system is held at the 64-bit end, not wrapped.
    unsigned __int128 kb = static_cast<unsigned __int128>(fs.f_bavail) * unit / 1024;
    return kb > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<long long>(kb);
}

int makeDirectory(const char *path, int mode) {
    if (!path || !*path) return ENOENT;
    if (mkdir(path, static_cast<mode_t>(mode)) == 0) return 0;
    // mkdir comes first and the look after, so a directory made by another process in between
    // still counts as success. stat follows links, so a link to a directory is accepted too.
    if (errno != EEXIST) return errno;
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int syncDirectory(const char *dir) {
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = fsync(fd);
    int e = errno;
    ::close(fd);
    errno = e;
    return rc;
}

int syncDirectoryOf(const char *path) {
    string p(path ? path : "");
    int slash = p.rfind('/');
    string dir = slash < 0 ? string(".") : (slash == 0 ? string("/") : p.substr(0, slash));
    return syncDirectory(dir.c_str());
}

const char *fileKindName(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFDIR:
            return "a directory";
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        case S_IFLNK:
            return "a symbolic link";
        default:
            return "a file of unknown kind";
    }
}

namespace {
// Compares device numbers, not names, so another node for the same device is accepted as well.
bool isDevNull(const struct stat &st) {
    struct stat null;
    return S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// FIFOs, sockets, block devices and links end at the last line and are refused whatever kinds
// holds.
bool kindTaken(const struct stat &st, int kinds) {
    if (S_ISREG(st.st_mode)) return kinds & USER_FILE_REGULAR;
    if (S_ISDIR(st.st_mode)) return kinds & USER_FILE_DIRECTORY;
    return (kinds & USER_FILE_DEV_NULL) && isDevNull(st);
}

int kindError(mode_t mode) {
    if (S_ISDIR(mode)) return EISDIR;
    if (S_ISLNK(mode)) return ELOOP;
    return EINVAL;
}
}  // namespace

int openUserFile(const char *path, int flags, mode_t mode, int kinds, mode_t *found) {
    if (found) *found = 0;
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    bool own_links = kinds & USER_FILE_OWN_LINKS;
    bool follow = own_links || !(flags & O_NOFOLLOW);
    // A device answers its open (a tape rewinds, a modem dials): it is judged before.
    struct stat st;
    // FIFOs and directories are left to the open below, and so is a path that cannot be looked at,
    // whose error the open then reports.
    if ((follow ? stat(path, &st) : lstat(path, &st)) == 0 &&
        (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode)) && !kindTaken(st, kinds)) {
        if (found) *found = st.st_mode & S_IFMT;
        errno = EINVAL;
        return -1;
    }
    // With O_NONBLOCK a FIFO opened to read returns at once, and one opened to write fails with
    // ENXIO when it has no reader. O_NOCTTY keeps a terminal from becoming the controlling one.
    int all = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = own_links ? openOwnLinks(path, all, mode) : ::open(path, all, mode);
    if (fd < 0) {
        int err = errno;
        // Name what stood in the way: a FIFO without a reader, a directory, a link not followed.
        if ((err == ENXIO || err == EISDIR || err == ELOOP) && found &&
            (follow ? stat(path, &st) : lstat(path, &st)) == 0)
            *found = st.st_mode & S_IFMT;
        errno = err;
        return -1;
    }
    int err = 0;
    // The descriptor is judged, not the path, since the path may name another file by now.
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (!kindTaken(st, kinds)) {
        if (found) *found = st.st_mode & S_IFMT;
        err = kindError(st.st_mode);
    } else if (!(flags & O_PATH)) {
        // An O_PATH descriptor rejects F_SETFL, which is why it skips this step.
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) err = errno;
    }
    if (err) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

const char *userFileError(int err, mode_t found) {
    // The kind found outranks the error number. A regular file is named just for EINVAL, where
    // another kind was wanted; its other errors fall through to strerror.
    switch (found & S_IFMT) {
        case S_IFDIR:
            return "it is a directory";
        case S_IFIFO:
            return "it is a FIFO";
        case S_IFCHR:
            return "it is a character device";
        case S_IFBLK:
            return "it is a block device";
        case S_IFSOCK:
            return "it is a socket";
        case S_IFLNK:
            return "it is a symbolic link";
        case S_IFREG:
            if (err == EINVAL) return "it is a regular file";
            break;
        default:
            break;
    }
    if (err == EISDIR) return "it is a directory";
    if (err == EINVAL) return "it is not a regular file";
    return strerror(err);
}

int openRegularFile(const char *path, int flags) {
    return openUserFile(path, O_RDONLY | flags, 0, USER_FILE_REGULAR);
}

// Has just the error number to go by: EISDIR reads as a directory, EINVAL as not a regular file.
const char *regularFileError(int err) { return userFileError(err, 0); }

namespace {
const int MAX_LINK_HOPS = 40;  // as the kernel's bound

// O_NOFOLLOW at each hop makes the kernel report a final link instead of following it; the link is
// then checked, read and followed here by recursion. At hops 40 a further link is refused. Each
// level keeps its directory descriptor open until the deeper call returns.
int openOwnLinksAt(int dirfd, const std::string &path, int flags, mode_t mode, int hops) {
    int fd = ::openat(dirfd, path.c_str(), flags | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != ELOOP) return fd;
    // The last name is a link (or the links on the way are too many: the look below tells).
    size_t slash = path.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Held open so that the owner check, the link's text and a relative target all refer to one
    // directory, even if its path is changed meanwhile.
    int pfd = ::openat(dirfd, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) return -1;
    struct stat link, dir, again;
    int err = 0;
    char target[4096];
    ssize_t n = -1;
    if (fstatat(pfd, base.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || fstat(pfd, &dir) != 0)
        err = errno;
    else if (!S_ISLNK(link.st_mode))
        err = ELOOP;
    else if (hops >= MAX_LINK_HOPS)
        err = ELOOP;
    else {
        uid_t me = geteuid();
        // A directory such as /tmp with mode 1777 fails this test, so there the link must belong
        // to the effective user.
        bool dir_owners_only =
            (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (dir.st_uid == me || dir.st_uid == 0);
        if (link.st_uid != me && !dir_owners_only) err = EACCES;
    }
    if (!err) {
        n = readlinkat(pfd, base.c_str(), target, sizeof target - 1);
        // A link's text never changes: the same link still there means the text read is its own.
        if (n < 0)
            err = errno;
        else if (fstatat(pfd, base.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
                 again.st_ino != link.st_ino || again.st_dev != link.st_dev)
            err = EACCES;
    }
    if (err) {
        ::close(pfd);
        errno = err;
        return -1;
    }
    // readlinkat adds no terminator; the read above left one byte free for it.
    target[n] = 0;
    // Where the link points is judged by the same rule.
    fd = openOwnLinksAt(target[0] == '/' ? AT_FDCWD : pfd, target, flags, mode, hops + 1);
    err = errno;
    ::close(pfd);
    errno = err;
    return fd;
}
}  // namespace

int openOwnLinks(const char *path, int flags, mode_t mode) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    return openOwnLinksAt(AT_FDCWD, path, flags, mode, 0);
}
