// Moving the driven process clock only as fast as the threads it drives: a test's move waits until
// every other thread of the process waits on the driven clock for a later moment or sleeps on
// something else, so what a move made due has run before the next one.
#ifndef ZV_TESTS_SUPPORT_DRIVENTHREADS_H
#define ZV_TESTS_SUPPORT_DRIVENTHREADS_H

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestEnv.h"
#include "TestLog.h"
#include "thread/ZvClock.h"

namespace zvtest {

// Whether every thread but the caller is idle just now: waiting on the driven clock for a moment
// still to come, or not running (sleeping, stopped) and not about to wake on a moment come.
inline bool driven_threads_idle() {
    DIR *d = opendir("/proc/self/task");
    if (!d) return true;
    const pid_t self = gettid();
    bool idle = true;
    while (struct dirent *e = readdir(d)) {
        pid_t tid = atoi(e->d_name);
        if (tid <= 0 || tid == self) continue;
        ZvClock::Wait w = ZvClock::waiting(tid);
        if (w == ZvClock::WAITS_LATER) continue;
        if (w == ZvClock::DUE) {
            idle = false;
            break;
        }
        std::string f = stat_fields("/proc/self/task/" + std::string(e->d_name) + "/stat");
        if (!f.empty() && (f[0] == 'R' || f[0] == 'D')) {
            idle = false;
            break;
        }
    }
    closedir(d);
    return idle;
}

// Waits (real time, bounded) until the threads are idle twice in a row; false when they never were.
inline bool await_driven_threads_idle(int bound_ms = 10000) {
    return eventually([] { return driven_threads_idle() && (usleep(1000), driven_threads_idle()); },
                      bound_ms);
}

// Moves the driven clock on by ms once the threads are idle, and waits until they are idle again.
inline void advance_driven(long long ms) {
    await_driven_threads_idle();
    ZvClock::advance_ms(ms);
    await_driven_threads_idle();
}

}  // namespace zvtest

#endif
