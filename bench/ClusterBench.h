// Helpers of the benchmarks that run a real cluster: the queue filled through zvsubmit as a user,
// as users do, and the median of timed runs.
#ifndef ZV_BENCH_CLUSTERBENCH_H
#define ZV_BENCH_CLUSTERBENCH_H

#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Cluster.h"

namespace zvcluster {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// n submissions of the user's file on machine 0, eight at a time; the ones that did not end with 0.
inline int submitMany(Cluster &c, const ClusterUser &u, const std::string &file, int n) {
    std::vector<std::pair<pid_t, int>> running;
    int started = 0, failed = 0;
    while (started < n || !running.empty()) {
        while (started < n && running.size() < 8) {
            running.push_back(c.startAs(u, 0, {binDir() + "/zvsubmit", file}));
            started++;
        }
        drain(running.front().second);
        int status = 0;
        waitpid(running.front().first, &status, 0);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        running.erase(running.begin());
    }
    return failed;
}

}  // namespace zvcluster

#endif
