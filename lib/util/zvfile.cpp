#include "util/zvfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
