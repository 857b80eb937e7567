/*
 * Applies one configured limit to the calling process through getrlimit and setrlimit. The limit
 * number is mapped to an rlimit resource first, then the current pair is read and only the given
 * values are replaced in it, so a value that was not given stays as the process has it. Each
 * failure returns -1 with its reason in detail, and success leaves detail empty.
 */
#include "fwork/ProcessLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "log/dprintf.h"

void ProcessLimit::useForEveryLimit() {
    ZvLimit::registerAlloc([]() -> ZvLimit * { return new ProcessLimit(); });
}

int ProcessLimit::rlimitResource(int res) {
    switch (res) {
        case CPU:
            return RLIMIT_CPU;
        case CORE:
            return RLIMIT_CORE;
        case DATA:
            return RLIMIT_DATA;
        case FILE_SIZE:
            return RLIMIT_FSIZE;
        case RSS:
            return RLIMIT_RSS;
        case STACK:
            return RLIMIT_STACK;
        default:
            // RLIMIT_CPU is 0 on Linux, so callers must test for a negative answer, not for zero.
            return -1;
    }
}

int ProcessLimit::set(const string &step_id, const char *program, string &detail) {
    int r = rlimitResource(resource);
    if (r < 0) {
        detail = string::format("%s: %s is not a limit of a process (resource %d)", program ? program : "",
                                label.c_str(), resource);
        return -1;
    }
    struct rlimit cur;
    if (getrlimit(r, &cur) != 0) {
        // Copied at once, since the calls that build the message may change errno.
        int e = errno;
        detail = string::format("%s: getrlimit for %s failed, errno = %d (%s)", program ? program : "",
                                label.c_str(), e, strerror(e));
        return -1;
    }
    // With 50 soft and 200 hard in force, hard 100 and soft -1 give 50/100; soft 300 and hard -1
    // give 200/200.
    struct rlimit want = cur;
    if (hard >= 0) want.rlim_max = static_cast<rlim_t>(hard);
    if (soft >= 0) want.rlim_cur = static_cast<rlim_t>(soft);
    // RLIM_INFINITY is the largest value, so the comparisons hold for it too.
    if (want.rlim_cur > want.rlim_max) want.rlim_cur = want.rlim_max;
    // An unprivileged process can lower its hard limit but not raise it again.
    if (setrlimit(r, &want) != 0) {
        int e = errno;
        detail = string::format(
            "%s: setrlimit for %s (hard %lld, soft %lld) of step %s failed, errno = %d (%s)",
            program ? program : "", label.c_str(), hard, soft, step_id.c_str(), e, strerror(e));
        return -1;
    }
    dprintfx(D_PROC, 0, "%s: %s of step %s set: hard %lld, soft %lld\n", program ? program : "",
             label.c_str(), step_id.c_str(), static_cast<long long>(want.rlim_max),
             static_cast<long long>(want.rlim_cur));
    detail.clear();
    return 0;
}
