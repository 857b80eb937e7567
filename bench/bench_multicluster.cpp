// A job for another cluster against one of the cluster's own, in the same run: the median time
// from zvsubmit's start to its final answer for N `zvsubmit -X B` on a1 (through A's outbound
// gateway and B's inbound one, over TLS) and for N plain submissions on b1 as the mapped user.
// Goal: the first at most three times the second. Then, with a queue of J held jobs in B, the
// median time of `zvq -X B` on a1 against `zvq` on b1, and of `zvq -X B -s <step>` against
// `zvq -s <step>` (runs interleaved). Goal: each at most twice the local one.
// Root only (the masters run as root).
// Usage: bench_multicluster [jobs (50)] [queued jobs J (1000; or BENCH_QUEUE)] [query runs (15)]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ClusterBench.h"
#include "MultiCluster.h"

using namespace zvcluster;

namespace {

// Seconds for one command as the user, and whether it ended with 0.
double timed(Cluster &c, const ClusterUser &u, size_t machine, const std::vector<std::string> &args,
             bool *ok) {
    auto start = std::chrono::steady_clock::now();
    int code = -1;
    c.commandAs(u, machine, args, &code);
    *ok = code == 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The steps zvq's listing shows of the job queue daemon on the named machine.
std::vector<std::string> listedSteps(const std::string &listing, const std::string &machine) {
    std::stringstream q(listing);
    std::vector<std::string> steps;
    std::string l;
    while (std::getline(q, l))
        if (l.rfind(machine + ".", 0) == 0) steps.push_back(l.substr(0, l.find(' ')));
    return steps;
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

    // The queries: B's queue topped up to J held jobs by the mapped user.
    const char *env = getenv("BENCH_QUEUE");
    int queue = argc > 2 ? atoi(argv[2]) : env ? atoi(env) : 1000;
    int runs = argc > 3 ? atoi(argv[3]) : 15;
    const std::string b1 = b.machine(0).name;
    auto inB = [&] { return listedSteps(b.commandAs(uB, 0, {"zvq"}), b1); };
    auto fill0 = std::chrono::steady_clock::now();
    int have = (int)inB().size();
    int refused = have < queue ? submitMany(b, uB, "j.cmd", queue - have) : 0;
    std::vector<std::string> steps;
    b.waitFor(
        "the queue listed in B", [&] { return (int)(steps = inB()).size() >= queue - refused; }, 300);
    double fill = std::chrono::duration<double>(std::chrono::steady_clock::now() - fill0).count();
    printf("queue in B: %zu jobs listed (asked %d), filled in %.1f s, %d submissions refused\n", steps.size(),
           queue, fill, refused);
    if (steps.empty()) {
        mc.stopAll();
        return 1;
    }
    const std::string one = steps[steps.size() / 2];
    bool ok = false;
    int qfailed = 0;
    size_t relayed = listedSteps(a.commandAs(uA, 0, {"zvq", "-X", "B"}), b1).size();
    std::string analysis = b.commandAs(uB, 0, {"zvq", "-s", one});
    bool sameAnalysis =
        a.commandAs(uA, 0, {"zvq", "-X", "B", "-s", one}).find(analysis.substr(0, analysis.find('\n'))) !=
        std::string::npos;
    std::vector<double> longR, longL, shortR, shortL;
    for (int i = 0; i < runs; i++) {
        longR.push_back(timed(a, uA, 0, {"zvq", "-X", "B"}, &ok));
        qfailed += !ok;
        longL.push_back(timed(b, uB, 0, {"zvq"}, &ok));
        qfailed += !ok;
        shortR.push_back(timed(a, uA, 0, {"zvq", "-X", "B", "-s", one}, &ok));
        qfailed += !ok;
        shortL.push_back(timed(b, uB, 0, {"zvq", "-s", one}, &ok));
        qfailed += !ok;
    }
    printf("queries %d runs each, failed %d, zvq -X B listed %zu of the %zu, -s %s\n", runs, qfailed, relayed,
           steps.size(), sameAnalysis ? "answered as in B" : "answered otherwise than in B");
    double lr = median(longR), ll = median(longL), sr = median(shortR), sl = median(shortL);
    printf("median of the listing of %zu jobs: zvq -X B %.3f s, on b1 %.3f s, ratio %.2f (goal <= 2)\n",
           steps.size(), lr, ll, ll > 0 ? lr / ll : 0);
    printf("median of one step's analysis: zvq -X B -s %.3f s, on b1 %.3f s, ratio %.2f (goal <= 2)\n", sr,
           sl, sl > 0 ? sr / sl : 0);
    failed += qfailed + (relayed != steps.size()) + !sameAnalysis;
    mc.stopAll();
    return failed ? 1 : 0;
}
