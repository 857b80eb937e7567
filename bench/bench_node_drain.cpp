// How soon an administrator's drain shows: from zvctl -h <node> drain startd's start to the node
// listed Drain (or Drained) by zvstatus, then back to Idle after resume, on a central manager and
// two execute nodes under their masters on loopback addresses. Printed with POLLING_FREQUENCY of
// the same run (the goal: a median of at most one poll). Root only (the masters run as root).
// Usage: bench_node_drain [samples]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// zvstatus's execute-node column for the machine.
std::string startdOf(Cluster &c, const std::string &name) {
    std::stringstream lines(c.command(0, {"zvstatus"}));
    std::string l;
    while (std::getline(lines, l)) {
        std::stringstream f(l);
        std::string m, schedd, inq, act, startd;
        f >> m >> schedd >> inq >> act >> startd;
        if (m == name) return startd;
    }
    return "";
}

bool poll(const std::function<bool()> &cond, double seconds) {
    double end = now_s() + seconds;
    while (now_s() < end) {
        if (cond()) return true;
        usleep(10000);
    }
    return cond();
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char **argv) {
    int samples = argc > 1 ? atoi(argv[1]) : 20;
    std::string why = Cluster::missing();
    if (!why.empty()) {
        printf("bench_node_drain: skipped: %s\n", why.c_str());
        return 0;
    }
    if (access((binDir() + "/zvctl").c_str(), X_OK) != 0 ||
        access((binDir() + "/zvstatus").c_str(), X_OK) != 0) {
        printf("bench_node_drain: skipped: zvctl or zvstatus is not built\n");
        return 0;
    }
    const int polling = 1;
    Cluster c;
    c.machines(3);
    c.machine(0).startd = false;
    c.machine(1).schedd = false;
    c.machine(2).schedd = false;
    c.set("POLLING_FREQUENCY = " + std::to_string(polling));
    c.set("POLLS_PER_UPDATE = 1");
    if (!c.prepare(&why)) {
        printf("bench_node_drain: %s\n", why.c_str());
        return 1;
    }
    c.startAll();
    if (!c.waitFor(
            "the cluster up", [&] { return c.allUp() && c.machinesKnown(); }, 120))
        return 1;
    std::vector<double> drain, resume;
    for (int i = 0; i < samples; i++) {
        double t0 = now_s();
        c.command(0, {"zvctl", "-q", "-h", "zm2", "drain", "startd"});
        if (!poll([&] { return startdOf(c, "zm2").rfind("Dr", 0) == 0; }, 30)) {
            printf("bench_node_drain: zm2 not shown drained within 30 s (sample %d)\n", i);
            return 1;
        }
        drain.push_back(now_s() - t0);
        t0 = now_s();
        c.command(0, {"zvctl", "-q", "-h", "zm2", "resume", "startd"});
        if (!poll([&] { return startdOf(c, "zm2") == "Idle"; }, 30)) {
            printf("bench_node_drain: zm2 not shown idle within 30 s (sample %d)\n", i);
            return 1;
        }
        resume.push_back(now_s() - t0);
    }
    printf("settings: POLLING_FREQUENCY = %d s; POLLS_PER_UPDATE = 1; %d samples\n", polling, samples);
    printf("drain to Drained in zvstatus: median %.3f s, 95th percentile %.3f s, max %.3f s (%.2f polls)\n",
           quantile(drain, 0.5), quantile(drain, 0.95), quantile(drain, 1.0), quantile(drain, 0.5) / polling);
    printf("resume to Idle in zvstatus: median %.3f s, 95th percentile %.3f s, max %.3f s (%.2f polls)\n",
           quantile(resume, 0.5), quantile(resume, 0.95), quantile(resume, 1.0),
           quantile(resume, 0.5) / polling);
    return 0;
}
