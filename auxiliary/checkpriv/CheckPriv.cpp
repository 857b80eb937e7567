#include "checkpriv/CheckPriv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log/dprintf.h"
#include "util/zvfile.h"
#include "util/zvversion.h"

namespace {
// The kind of the last file refused for its kind, for the failure line.
mode_t g_refused_kind = 0;

// A final link is followed only as the kernel's protected-links rule allows, whatever the host's
// setting; only a regular file or the null device passes, as the task would take it.
int sys_open(const char *path, int flags, mode_t mode) {
    return openUserFile(path, flags, mode, USER_FILE_REGULAR | USER_FILE_DEV_NULL | USER_FILE_OWN_LINKS,
                        &g_refused_kind);
}
void sys_sleep(unsigned s) { ::sleep(s); }

bool retryable(int err) { return err == EINTR || err == EIO || err == ETIMEDOUT; }

const size_t kNameLimit = 4096;
}  // namespace

const CheckPrivOps &checkpriv_system_ops() {
    static const CheckPrivOps ops = {sys_open, sys_sleep, checkParentDirectory};
    return ops;
}

void priv_perror(const char *path, int err) {
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s: %s (%d)\n", path, userFileError(err, g_refused_kind), err);
}

bool open_file(const char *dir, const char *name, int flags, int mode, int attempts,
               const CheckPrivOps &ops) {
    char full[kNameLimit];
    int n = name[0] == '/' ? snprintf(full, sizeof full, "%s", name)
                           : snprintf(full, sizeof full, "%s/%s", dir, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof full) {
        priv_perror(name, ENAMETOOLONG);
        return false;
    }
    int count = 0;
    for (;;) {
        int err = 0;
        g_refused_kind = 0;
        if (flags & (O_WRONLY | O_RDWR)) err = ops.check_parent(full, mode);
        if (err == 0) {
            // Not held by a FIFO without a writer or reader, nor made the controlling terminal.
            int fd = ops.open(full, flags | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            err = errno;
        }
        if (retryable(err)) {
            ops.sleep_seconds(1);
            if (++count < attempts) continue;
        }
        priv_perror(full, err);
        return false;
    }
}

int checkpriv_main(int argc, char **argv, const CheckPrivOps &ops) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-v", 2) == 0) {
            zv_print_version("zvcheckpriv");
            return 0;
        }
    }
    if (argc < 5) {
        // The starter always passes four names; anything less cannot be checked.
        dprintfx(D_ALWAYS | D_NOHEADER, 0,
                 "zvcheckpriv: expected the initial directory and three file names\n");
        return -1;
    }
    const char *iwd = argv[1];
    if (!open_file(iwd, argv[2], O_RDONLY, 0, CHECKPRIV_ATTEMPTS, ops)) return -1;
    if (!open_file(iwd, argv[3], O_WRONLY | O_CREAT, 0666, CHECKPRIV_ATTEMPTS, ops)) return -2;
    if (!open_file(iwd, argv[4], O_WRONLY | O_CREAT, 0666, CHECKPRIV_ATTEMPTS, ops)) return -3;
    return 0;
}
