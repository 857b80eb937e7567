// A job for another cluster against one of the cluster's own, in the same run: the median time
// from zvsubmit's start to its final answer for N `zvsubmit -X B` on a1 (through A's outbound
// gateway and B's inbound one, over TLS) and for N plain submissions on b1 as the mapped user.
// Goal: the first at most three times the second. Root only (the masters run as root).
// Usage: bench_multicluster [jobs (50)]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "MultiCluster.h"

using namespace zvcluster;

namespace {

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds for one command as the user, and whether it ended with 0.
double timed(Cluster &c, const ClusterUser &u, size_t machine, const std::vector<std::string> &args,
             bool *ok) {
    auto start = std::chrono::steady_clock::now();
    int code = -1;
    c.commandAs(u, machine, args, &code);
    *ok = code == 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    int jobs = argc > 1 ? atoi(argv[1]) : 50;
    std::string missing = Cluster::missing();
    if (!missing.empty()) {
        fprintf(stderr, "bench_multicluster: %s\n", missing.c_str());
        return 1;
    }
    MultiCluster mc(gatewayPair());
    shapeGatewayPair(mc);
    Cluster &a = mc[0], &b = mc[1];
    ClusterUser uA = a.user("bma"), uB = b.user("bmb");
    setUserMapper(b, "echo " + uB.name + "\nexit 0\n");
    std::string why;
    if (uA.name.empty() || uB.name.empty() || !mc.prepare(&why)) {
        fprintf(stderr, "bench_multicluster: cannot prepare the clusters: %s\n", why.c_str());
        return 1;
    }
    mc.startAll();
    if (!a.waitFor("A up", [&] { return a.allUp(); }) || !b.waitFor("B up", [&] { return b.allUp(); }))
        return 1;
    const char *job =
        "#!/bin/sh\n# @ hold = user\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\ntrue\n";
    a.writeFile(uA, "j.cmd", job);
    b.writeFile(uB, "j.cmd", job);
    std::vector<double> remote, local;
    int failed = 0;
    for (int i = 0; i < jobs; i++) {
        bool ok = false;
        remote.push_back(timed(a, uA, 0, {"zvsubmit", "-X", "B", "j.cmd"}, &ok));
        failed += !ok;
        local.push_back(timed(b, uB, 0, {"zvsubmit", "j.cmd"}, &ok));
        failed += !ok;
    }
    double r = median(remote), l = median(local);
    printf("jobs %d each, failed %d\n", jobs, failed);
    printf("median to the final answer: zvsubmit -X B %.3f s, on b1 %.3f s, ratio %.2f (goal <= 3)\n", r, l,
           l > 0 ? r / l : 0);
    mc.stopAll();
    return failed ? 1 : 0;
}
