/*
 * Turns the kernel's NUMA node tree into the machine's list of modules. An evaluation collects the
 * node numbers, reads each node's CPU list, masks it with the available CPUs and builds a fresh
 * set of modules beside the one already held. Only when the two sets differ is the held one
 * replaced, so callers can act on the return value alone. Any read or parse problem empties the
 * fresh set, and the last problem text is remembered to keep the log quiet while nothing changes.
 */
#include "startd/StartdMcmManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log/dprintf.h"
#include "model/machine/ZvMcm.h"

const char *const StartdMcmManager::DEFAULT_ROOT = "/sys/devices/system/node";

namespace {

// The whole of a small file; false when it cannot be read.
bool readSmall(const string &path, string &text, int &err) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        err = errno;
        return false;
    }
    char buf[8192];
    // One byte of the buffer is kept for the terminating zero, so a single read takes at most 8191
    // bytes.
    ssize_t n = read(fd, buf, sizeof buf - 1);
    // Saved before close, which may overwrite errno. The value means something only when the
    // function returns false.
    err = errno;
    close(fd);
    if (n < 0) return false;
    buf[n] = 0;
    text = buf;
    return true;
}

}  // namespace

int StartdMcmManager::evaluate(const string &root, const BitArray &avail) {
    std::vector<int> ids;
    string problem;
    DIR *d = opendir(root.c_str());
    if (!d) {
        problem = string::format("cannot open the NUMA node directory %s, errno = %d [%s]", root.c_str(),
                                 errno, strerror(errno));
    } else {
        while (struct dirent *e = readdir(d)) {
            const char *n = e->d_name;
            if (strncmp(n, "node", 4) != 0 || !n[4]) continue;
            bool digits = true;
            for (const char *c = n + 4; *c; c++) digits = digits && isdigit(static_cast<unsigned char>(*c));
            // "node12" gives 12, while "node" and "node1x" are skipped. At most six digits are
            // accepted, which keeps atoi within the range of an int.
            if (digits && strlen(n + 4) < 7) ids.push_back(atoi(n + 4));
        }
        closedir(d);
        // readdir promises no order, and the comparison with the held modules further down goes
        // index by index, so the ids must be sorted.
        std::sort(ids.begin(), ids.end());
        if (ids.empty()) problem = string::format("no NUMA node under %s", root.c_str());
    }
    SimpleVector<ZvMcm *> found(0, 5);
    for (int id : ids) {
        if (!problem.empty()) break;
        string path = string::format("%s/node%d/cpulist", root.c_str(), id);
        string text;
        int err = 0;
        BitArray cpus;
        if (!readSmall(path, text, err))
            problem = string::format("cannot read %s, errno = %d [%s]", path.c_str(), err, strerror(err));
        else if (!BitArray::fromList(text.c_str(), avail.size(), cpus))
            problem = string::format("%s holds no CPU list of this machine", path.c_str());
        if (!problem.empty()) break;
        // With CPUs 0-3 available, a node listing 2-5 keeps 2 and 3, and one listing 4-7 keeps
        // none and is skipped. The resize gives every module the same width as avail, since the
        // comparison below also looks at sizes.
        cpus = cpus & avail;
        cpus.resize(avail.size());
        if (cpus.ones() == 0) continue;
        ZvMcm *m = ZvMcm::allocate();
        m->mcmId(id);
        m->cpus() = cpus;
        found.insert(m);
    }
    if (problem.empty() && found.size() == 0)
        problem = string::format("no NUMA node under %s holds a CPU of this daemon", root.c_str());
    if (!problem.empty()) {
        // One bad node discards the modules already built, so a partial machine is never reported.
        for (int i = 0; i < found.size(); i++) delete found[i];
        found.clear();
    }
    // Said once, when the outcome changes, not at every update.
    if (problem != problem_) {
        if (!problem.empty())
            dprintfc(D_ALWAYS, "%s: no module is reported: %s\n", __PRETTY_FUNCTION__, problem.c_str());
        problem_ = problem;
    }
    readable_ = problem.empty();
    bool same = found.size() == mcmCount();
    for (int i = 0; same && i < found.size(); i++)
        same = found[i]->mcmId() == mcm(i)->mcmId() && found[i]->cpus().size() == mcm(i)->cpus().size() &&
               found[i]->cpus() == mcm(i)->cpus();
    if (same) {
        // The held modules stay in place and the duplicates just built are freed. A repeated
        // failure also ends here, since an empty set equals an empty set.
        for (int i = 0; i < found.size(); i++) delete found[i];
        return 0;
    }
    // The old modules must go before the new ones are added, or both sets would be listed. The new
    // objects are handed over to the manager and not deleted here.
    clearMcms();
    for (int i = 0; i < found.size(); i++) {
        addMcm(found[i]);
        dprintfc(D_STARTD, "%s: module %d CPUs %s\n", __PRETTY_FUNCTION__, found[i]->mcmId(),
                 static_cast<string>(found[i]->cpus()).c_str());
    }
    return 1;
}
