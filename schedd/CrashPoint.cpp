/*
 * Lets a configuration keyword pick a named step at which the daemon dies or a store is reported
 * as failed; names are compared without regard to case.
 */
#include "CrashPoint.h"

#ifdef ZV_CRASH_POINTS

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "JmDaemon.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"

namespace crashpoint {

void at(const char *name) {
    char *v = param("SCHEDD_CRASH_POINT");
    if (!v) return;
    bool named = strcasecmp(v, name) == 0;
    free(v);
    JmDaemon *d = JmDaemon::theJmDaemon;
    if (!named || !d || d->spoolDir().empty()) return;
    // Once per spool: the restarted daemon passes the point.
    string mark = d->spoolDir() + "/crash_point." + name;
    // O_EXCL tests and sets the mark in one step: when it exists already, or cannot be made, the
    // daemon lives on.
    int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
    dprintfx(D_ALWAYS, 0, "CRASH_POINT: %s: killing the daemon.\n", name);
    kill(getpid(), SIGKILL);
    // Keeps this thread from running past the point before the signal takes effect.
    pause();
}

bool storeFails(const char *name) {
    char *v = param("SCHEDD_FAIL_STEP_STORE");
    if (!v) return false;
    bool named = strcasecmp(v, name) == 0;
    free(v);
    if (named) dprintfx(D_ALWAYS, 0, "CRASH_POINT: the %s store fails on request.\n", name);
    return named;
}

}  // namespace crashpoint

#endif
