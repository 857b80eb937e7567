#include "store/CmRecord.h"

#include <unistd.h>

#include <cerrno>

#include "log/dprintf.h"
#include "store/StoreFile.h"
#include "text/zvstring.h"

namespace {
const char CM_FILE[] = "Zelva_CM";
}

int write_cm_rec(const char *dir, const char *name) {
    if (!dir || !name) {
        errno = EINVAL;
        return -1;
    }
    // The temporary file is made new (O_EXCL), and the rename replaces a link itself, so no
    // link planted in the directory leads the write elsewhere.
    string path = string::format("%s/%s", dir, CM_FILE);
    string why;
    if (StoreFile::replace(path, string(name), 0644, why) != 0) {
        int e = errno;
        dprintfx(D_ALWAYS, 0, "Cannot write the central manager record: %s.\n", why.c_str());
        errno = e;
        return -1;
    }
    return 0;
}

int remove_cm_rec(const char *dir) {
    if (!dir) {
        errno = EINVAL;
        return -1;
    }
    string path = string::format("%s/%s", dir, CM_FILE);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        int e = errno;
        dprintfx(D_ALWAYS, 0, "Cannot remove the central manager record %s, errno = %d.\n", path.c_str(), e);
        errno = e;
        return -1;
    }
    return 0;
}
