/*
 * Turns the CPU bits of a task instance into kernel settings: a CPU affinity first, then, if
 * asked, a memory policy for the matching NUMA nodes. No state is kept between calls, so the names
 * gathered by setupRSet are labels, and attachRSet reads the CPUs from the instance again. nodesOf
 * is the fallback when the instance lists no module ids. Attaching reports failure as text, with
 * an empty string for success.
 */
#include "starter/ZvRSet.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/mempolicy.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log/dprintf.h"
#include "model/job/TaskInstance.h"
#include "model/machine/RSetReq.h"

bool ZvRSet::setupRSet(TaskInstance *ti, const string &step_id, string &names) {
    if (!ti || !ti->cpu_usage || ti->cpu_usage->cpuBArray().ones() == 0) return false;
    string name = string::format("%s.%d", step_id.c_str(), ti->index);
    dprintfc(D_STARTER, "%s: resource set %s: %s\n", __func__, name.c_str(), ti->cpu_usage->text().c_str());
    if (names.length()) names += " ";
    names += name;
    return true;
}

std::vector<int> ZvRSet::nodesOf(const BitArray &cpus, const string &root) {
    std::vector<int> out;
    DIR *d = opendir(root.c_str());
    if (!d) return out;
    while (struct dirent *e = readdir(d)) {
        const char *n = e->d_name;
        // Takes "node12" but skips "node" and "nodeX"; the limit of six digits keeps the number
        // within what atoi can return.
        if (strncmp(n, "node", 4) != 0 || !n[4] || strlen(n + 4) > 6 ||
            strspn(n + 4, "0123456789") != strlen(n + 4))
            continue;
        int fd = open((root + "/" + n + "/cpulist").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        char buf[8192];
        ssize_t got = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (got < 0) continue;
        buf[got] = 0;
        BitArray on;
        if (BitArray::fromList(buf, 1 << 16, on) && (on & cpus).ones() > 0) out.push_back(atoi(n + 4));
    }
    closedir(d);
    // readdir gives entries in no set order, so the sort is what makes the result ascending.
    std::sort(out.begin(), out.end());
    return out;
}

string ZvRSet::attachRSet(const TaskInstance *ti, bool bind_memory, const string &numa_root) {
    if (!ti || !ti->cpu_usage) return string();
    const BitArray &cpus = ti->cpu_usage->cpuBArray();
    if (cpus.ones() == 0) return string();
    // The set never has room for fewer than CPU_SETSIZE CPUs, and grows with the bit array so that
    // its highest CPU still fits.
    int room = cpus.size() > CPU_SETSIZE ? cpus.size() : CPU_SETSIZE;
    cpu_set_t *set = CPU_ALLOC(room);
    if (!set) return string::format("no memory for a set of %d CPUs", room);
    size_t bytes = CPU_ALLOC_SIZE(room);
    CPU_ZERO_S(bytes, set);
    for (int c = cpus.next_one(0); c >= 0; c = cpus.next_one(c + 1)) CPU_SET_S(c, bytes, set);
    // The parent sets another process's CPUs; only a process itself can bind its memory.
    pid_t target = ti->pid > 0 && ti->pid != getpid() ? ti->pid : 0;
    int rc = sched_setaffinity(target, bytes, set);
    // Saved at once, since the free and the string building below may change errno.
    int err = errno;
    CPU_FREE(set);
    if (rc != 0)
        return string::format("CPUs %s cannot be taken, errno = %d [%s]", static_cast<string>(cpus).c_str(),
                              err, strerror(err));
    if (!bind_memory || target != 0) return string();
    // The module ids the node reports are its NUMA node numbers.
    std::vector<int> ids;
    const Vector<int> &mcms = ti->cpu_usage->mcmIds();
    for (int i = 0; i < mcms.size(); i++) ids.push_back(mcms[i]);
    // The affinity set above is not undone, so an error returned from here on leaves the process
    // on its new CPUs.
    if (ids.empty()) ids = nodesOf(cpus, numa_root);
    if (ids.empty())
        return string::format("CPUs %s lie on no memory node under %s", static_cast<string>(cpus).c_str(),
                              numa_root.c_str());
    int highest = 0;
    for (size_t i = 0; i < ids.size(); i++) {
        // Checked before the mask is built: a negative id would index outside it, and the upper
        // bound limits its size.
        if (ids[i] < 0 || ids[i] >= 4096) return string::format("memory node %d does not exist", ids[i]);
        if (ids[i] > highest) highest = ids[i];
    }
    const int per = static_cast<int>(8 * sizeof(unsigned long));
    // With 64-bit words and a highest node of 65, 65 / 64 + 1 gives two words, and node 65 becomes
    // bit 1 of the second.
    std::vector<unsigned long> mask(highest / per + 1, 0UL);
    string text;
    for (size_t i = 0; i < ids.size(); i++) {
        mask[ids[i] / per] |= 1UL << (ids[i] % per);
        text += string::format("%s%d", text.length() ? "," : "", ids[i]);
    }
    if (syscall(SYS_set_mempolicy, MPOL_BIND, mask.data(), static_cast<unsigned long>(mask.size() * per)) !=
        0) {
        err = errno;
        return string::format("memory nodes %s cannot be bound, errno = %d [%s]", text.c_str(), err,
                              strerror(err));
    }
    return string();
}

int ZvRSet::freeRSet(const string &name, const char *owner) {
    dprintfc(D_STARTER, "%s: resource set %s of %s given back\n", __func__, name.c_str(), owner ? owner : "");
    return 0;
}
