/*
 * Implements whole-file replace and bounded read on plain POSIX calls. A replacement is built
 * under a temporary name in the target's own directory, synced, renamed over the target, and the
 * directory is then synced, so a reader sees either the old contents or the new. On failure errno
 * is saved before any cleanup call can change it, then set again just before returning.
 */
#include "store/StoreFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/zvfile.h"

int StoreFile::writeAll(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A write that takes nothing sets no errno and would repeat forever here, so it is
        // reported as a full disk.
        if (w == 0) {
            errno = ENOSPC;
            return -1;
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int StoreFile::syncDirectoryOf(const string &path) { return ::syncDirectoryOf(path.c_str()); }

int StoreFile::replace(const string &path, const string &text, int mode, string &why) {
    string tmp = path + ".tmpXXXXXX";
    char *name = new char[tmp.length() + 1];
    memcpy(name, tmp.c_str(), tmp.length() + 1);
    // The file must be in the same directory as path, since rename does not work across file
    // systems.
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        why = string::format("cannot make a temporary file beside %s, errno = %d (%s)", path.c_str(), e,
                             strerror(e));
        delete[] name;
        errno = e;
        return -1;
    }
    // mkostemp creates the file with mode 0600, and fchmod then sets exactly the mode asked for,
    // whatever the umask. The sync must come before the rename, or a crash could leave the final
    // name on incomplete data.
    int rc =
        fchmod(fd, mode) == 0 && writeAll(fd, text.c_str(), text.length()) == 0 && fsync(fd) == 0 ? 0 : -1;
    int e = errno;
    if (::close(fd) != 0 && rc == 0) {
        rc = -1;
        e = errno;
    }
    if (rc == 0 && rename(name, path.c_str()) != 0) {
        rc = -1;
        e = errno;
    }
    if (rc != 0) {
        unlink(name);
        why = string::format("cannot write %s, errno = %d (%s)", path.c_str(), e, strerror(e));
        delete[] name;
        errno = e;
        return -1;
    }
    delete[] name;
    // From here the new contents are already in place, so a -1 for this step does not mean the old
    // file is still there.
    if (syncDirectoryOf(path) != 0) {
        e = errno;
        why =
            string::format("cannot sync the directory of %s, errno = %d (%s)", path.c_str(), e, strerror(e));
        errno = e;
        return -1;
    }
    return 0;
}

int StoreFile::readAll(const string &path, string &text, size_t limit, string &why) {
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        why = string::format("cannot open %s, errno = %d (%s)", path.c_str(), e, strerror(e));
        errno = e;
        return -1;
    }
    char buf[4096];
    size_t total = 0;
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            why = string::format("cannot read %s, errno = %d (%s)", path.c_str(), e, strerror(e));
            errno = e;
            return -1;
        }
        if (r == 0) break;
        size_t take = (size_t)r;
        // A longer file is cut at limit without an error: with limit 5000, the first read of 4096
        // bytes is kept whole and only 904 bytes of the second.
        if (total + take > limit) take = limit - total;
        text.append(buf, take);
        total += take;
        if (total >= limit) break;
    }
    ::close(fd);
    return 0;
}
