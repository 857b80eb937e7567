/*
 * Reads the process's affinity mask into a bit array, compares it with the stored available set
 * and, only when the two differ, replaces that set and fits the used set to its size.
 */
#include "startd/StartdCpuManager.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/dprintf.h"

BitArray StartdCpuManager::allowedCpus() {
    long conf = sysconf(_SC_NPROCESSORS_CONF);
    // The kernel may know more CPUs than are configured now: ask with room for them all.
    int room = conf > CPU_SETSIZE ? static_cast<int>(conf) : CPU_SETSIZE;
    cpu_set_t *set = CPU_ALLOC(room);
    if (!set) return BitArray();
    size_t bytes = CPU_ALLOC_SIZE(room);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(getpid(), bytes, set) != 0) {
        dprintfc(D_ALWAYS, "%s: sched_getaffinity failed, errno = %d [%s]\n", __PRETTY_FUNCTION__, errno,
                 strerror(errno));
        CPU_FREE(set);
        return BitArray();
    }
    int highest = -1;
    for (int i = 0; i < room; i++)
        if (CPU_ISSET_S(i, bytes, set)) highest = i;
    // The array spans the configured CPUs even when the mask stops short: 8 configured with CPUs 0
    // to 3 allowed gives size 8 and four bits set. If sysconf fails with -1, the highest allowed
    // CPU alone decides.
    int size = conf > highest + 1 ? static_cast<int>(conf) : highest + 1;
    BitArray out(size);
    for (int i = 0; i <= highest; i++)
        if (CPU_ISSET_S(i, bytes, set)) out.set(i);
    CPU_FREE(set);
    return out;
}

int StartdCpuManager::evaluate() {
    BitArray now = allowedCpus();
    if (now.size() == avail_.size() && now == avail_) return 0;
    avail_ = now;
    BitArray used = used_.real();
    used.resize(now.size());
    used_.setReal(used);
    dprintfc(D_STARTD, "%s: available CPUs %s\n", __PRETTY_FUNCTION__, static_cast<string>(avail_).c_str());
    return 1;
}
