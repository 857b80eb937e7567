#include "starter/StarterCrashPoint.h"

#ifdef ZV_CRASH_POINTS

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"

namespace startercrash {

void at(const char *name) {
    char *v = param("STARTER_CRASH_POINT");
    if (!v) return;
    // A blank-separated list: a run through several points, each once.
    bool named = false;
    for (char *save = nullptr, *w = strtok_r(v, " \t", &save); w && !named;
         w = strtok_r(nullptr, " \t", &save))
        named = strcasecmp(w, name) == 0;
    free(v);
    ZvMachineConfig *mc = ZvConfig::localMachine();
    if (!named || !mc || mc->spool_dir.empty()) return;
    // Once per spool: the restarted daemon passes the point.
    string mark = mc->spool_dir + "/starter_crash_point." + name;
    int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
    dprintfc(D_ALWAYS, "CRASH_POINT: %s: killing the starter.\n", name);
    kill(getpid(), SIGKILL);
    pause();
}

}  // namespace startercrash

#endif
