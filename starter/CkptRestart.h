// The operating system's checkpoint/restart layer as the starter uses it. This system has no
// such facility: a group is the process itself, and a restore always fails with its reason in
// the error file, so no step is ever claimed to have been restored.
#ifndef ZV_STARTER_CKPTRESTART_H
#define ZV_STARTER_CKPTRESTART_H

#include <sys/types.h>

#include "text/zvstring.h"

namespace zvcr {
int getcrid(pid_t pid);
int mkcrid(void *);
int setcrid();
// Writes the error record into err_fd (the caller's descriptor) and answers non-zero on failure.
int restart(const char *file, int crid, int flags, const char *buf, int len, int err_fd);
int restart_wait(void *, int, int);

struct ErrorRecord {
    int primary = 0;
    int secondary[2] = {0, 0};
    string message;
};
// Reads what a failed restore wrote: 0, or -1 when the record cannot be read.
int readErrorFile(int fd, ErrorRecord &r);
}  // namespace zvcr

#endif
