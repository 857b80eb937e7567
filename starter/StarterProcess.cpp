/*
 * Ties a child process of the starter to the job manager, which sets it up, may keep its exit
 * before it is reaped, and handles its end.
 */
#include "starter/StarterProcess.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "starter/JobMgr.h"
#include "starter/StarterCrashPoint.h"

// Climbs at most 64 parents; pid itself does not count as below itself. An unreadable entry gives
// false.
bool StarterProcess::isBelow(int pid, int ancestor) {
    for (int depth = 0; depth < 64 && pid > 1; depth++) {
        char path[64], buf[512];
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE *f = fopen(path, "re");
        if (!f) return false;
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = 0;
        // The command name may itself contain parentheses, so parsing starts after the last one:
        // "7 (a) b) S 5" gives parent 5.
        char *rp = strrchr(buf, ')');
        int ppid = 0;
        char state;
        if (!rp || sscanf(rp + 1, " %c %d", &state, &ppid) != 2) return false;
        if (ppid == ancestor) return true;
        pid = ppid;
    }
    return false;
}

int StarterProcess::initialize() { return mgr_ ? mgr_->childInit(this) : 0; }

void StarterProcess::ending(int ws) {
    if (kind_ == MASTER_TASK) startercrash::at("task_exit_seen");
    if (mgr_ && WIFEXITED(ws)) mgr_->keepTaskExit(ws);
}

void StarterProcess::terminated() {
    if (mgr_) mgr_->childExit(this);
}

const char *StarterProcess::name() const {
    // Indexed by Kind, so the order must follow that enum.
    static const char *const names[] = {"start TS exclusive accounting",
                                        "prolog",
                                        "user environment prolog",
                                        "check privilege program",
                                        "program",
                                        "task",
                                        "epilog",
                                        "user environment epilog",
                                        "stop TS exclusive accounting",
                                        "checkpoint program"};
    return kind_ >= 0 && kind_ <= 9 ? names[kind_] : "";
}
