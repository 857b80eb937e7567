// A job's cluster output file sent home from the other cluster against `cp` of the same file on
// the same disk, in the same run: a `zvsubmit -X B` job on a1 writes a file of N MB in B and
// records its end; the time from that end to the file complete at home in A (its "successfully
// copied" mail) is set beside `cp` of the file. Goal: at most three times `cp`. Root only.
// Usage: bench_cluster_output [MB (1024)]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "MultiCluster.h"

using namespace zvcluster;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

off_t sizeOf(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

int main(int argc, char **argv) {
    long mb = argc > 1 ? atol(argv[1]) : 1024;
    std::string missing = Cluster::missing();
    if (!missing.empty() || mb <= 0) {
        fprintf(stderr, "bench_cluster_output: %s\n",
                mb <= 0 ? "the size is in MB, above 0" : missing.c_str());
        return 1;
    }
    MultiCluster mc(gatewayPair());
    shapeGatewayPair(mc);
    Cluster &a = mc[0], &b = mc[1];
    ClusterUser uA = a.user("boa"), uB = b.user("bob");
    std::string shared = sharedDir(b), landing = a.dir() + "/landing";
    std::filesystem::create_directories(landing);
    setUserMapper(b, "echo " + uB.name + "\nexit 0\n");
    std::string why;
    if (uA.name.empty() || uB.name.empty() || chown(landing.c_str(), uA.uid, uA.gid) != 0 ||
        !mc.prepare(&why)) {
        fprintf(stderr, "bench_cluster_output: cannot prepare the clusters: %s\n", why.c_str());
        return 1;
    }
    mc.startAll();
    if (!a.waitFor("A up", [&] { return a.allUp(); }) || !b.waitFor("B up", [&] { return b.allUp(); }) ||
        !b.waitFor("B's execute node known", [&] { return b.machinesKnown(); }))
        return 1;
    std::string ended = shared + "/ended";
    a.writeFile(uA, "big.cmd",
                "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " + shared +
                    "\n# @ cluster_output_file = " + landing + "/big, " + shared + "/big\n# @ queue\n" +
                    "head -c " + std::to_string(mb) + "M /dev/urandom > big && sync big\ndate +%s.%N > " +
                    ended + "\n");
    int code = -1;
    std::string said = a.commandAs(uA, 0, {"zvsubmit", "-X", "B", "big.cmd"}, &code);
    off_t want = static_cast<off_t>(mb) * 1024 * 1024;
    if (code != 0 || !a.waitFor(
                         "the file at home", [&] { return a.mailsWith("successfully copied") >= 1; }, 1800)) {
        fprintf(stderr, "bench_cluster_output: the file did not come home: %s\n", said.c_str());
        mc.stopAll();
        return 1;
    }
    double home = now(), end = atof(slurp(ended).c_str());
    bool whole = sizeOf(landing + "/big") == want;
    // The same file (its copy at home: B's is removed once sent) copied with cp on the same disk.
    double start = now();
    int cp = system(("cp " + landing + "/big " + landing + "/cp.big").c_str());
    double copied = now() - start, sent = home - end;
    printf(
        "%ld MB: home from B %.2f s (from the job's end to its mail), cp %.2f s, ratio %.2f (goal <= 3)%s\n",
        mb, sent, copied, copied > 0 ? sent / copied : 0, whole && cp == 0 ? "" : " [size or cp wrong]");
    mc.stopAll();
    return whole && cp == 0 ? 0 : 1;
}
