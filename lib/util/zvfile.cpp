#include "util/zvfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "text/zvstring.h"

int checkParentDirectory(const char *name, int) {
    if (!name || !*name) return ENOENT;
    string path(name);
    int slash = path.rfind('/');
    string parent = slash < 0 ? string(".") : (slash == 0 ? string("/") : path.substr(0, slash));
    struct stat st;
    if (stat(parent.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // An existing file is judged by its own permissions when it is opened.
    if (stat(name, &st) == 0) return 0;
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
