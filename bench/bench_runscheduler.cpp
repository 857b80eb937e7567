// Submit-to-running latency of one job on an idle cluster, from zvsubmit's start to the first line
// the job writes, in the same run on two clusters of the real programs: one whose negotiator runs
// no cycle of its own (NEGOTIATOR_INTERVAL = 0) where the administrator runs zvrunscheduler right
// after each submission, and one with NEGOTIATOR_INTERVAL = 1. Median and 95th percentile of each.
// Root only (the masters run as root). Usage: bench_runscheduler [samples]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Cluster.h"
#include "StartStamp.h"
#include "store/HistoryReader.h"

using namespace zvcluster;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int history_records(const std::string &path) {
    HistoryReader r(path.c_str());
    if (!r.valid()) return 0;
    std::string rec;
    int n = 0;
    while (r.next(rec) == 1) n++;
    return n;
}

struct Figures {
    std::vector<double> lat;
    int lost = 0;
    std::string why;
};

// One cluster with the interval; on_request: zvrunscheduler as root after each submission.
Figures measure(const char *interval, bool on_request, int samples) {
    Figures f;
    Cluster c;
    c.machines(2);
    c.machine(0).startd = false;
    c.machine(1).schedd = false;
    for (const char *s : {"NEGOTIATOR_CYCLE_DELAY = 1", "POLLING_FREQUENCY = 1", "POLLS_PER_UPDATE = 1"})
        c.set(s);
    c.set(interval);
    if (!c.prepare(&f.why)) return f;
    ClusterUser u = c.user("zvbr");
    if (u.name.empty()) {
        f.why = "useradd failed";
        return f;
    }
    std::string home = c.dir() + "/home/" + u.name;
    std::ofstream(home + "/stamp.cmd") << "#!/bin/sh\n# @ job_name = stamp\n# @ queue\n"
                                       << "date +%s.%N > " << home << "/started.$$\n";
    c.startAll();
    if (!c.waitFor(
            "the cluster up", [&] { return c.allUp() && c.machinesKnown(); }, 120)) {
        f.why = "the cluster did not come up";
        c.stopAll();
        return f;
    }
    std::string history = c.machine(0).spool() + "/history";
    std::string submit = binDir() + "/zvsubmit";
    for (int i = 0; i < samples; i++) {
        int before = history_records(history);
        double s = now_s();
        c.runAs(u, 0, {submit, "-q", "stamp.cmd"});
        if (on_request) c.command(0, {"zvrunscheduler"});
        double started = -1;
        c.waitFor(
            "the job's start", [&] { return (started = takeStartStamp(home)) > 0; }, 60);
        if (started > 0)
            f.lat.push_back(started - s);
        else
            f.lost++;
        c.waitFor(
            "the job's end", [&] { return history_records(history) > before; }, 60);
    }
    c.stopAll();
    std::sort(f.lat.begin(), f.lat.end());
    return f;
}

void print(const char *what, const Figures &f) {
    if (f.lat.empty()) {
        printf("%s: not measured: %s (%d samples lost)\n", what,
               f.why.empty() ? "no job started" : f.why.c_str(), f.lost);
        return;
    }
    const std::vector<double> &v = f.lat;
    printf("%s: median %.3f s, 95th percentile %.3f s (%zu samples, %d lost)\n", what, v[v.size() / 2],
           v[std::min(v.size() - 1, v.size() * 95 / 100)], v.size(), f.lost);
}

}  // namespace

int main(int argc, char **argv) {
    int samples = argc > 1 ? atoi(argv[1]) : 20;
    std::string why = Cluster::missing();
    if (!why.empty()) {
        printf("bench_runscheduler: skipped: %s\n", why.c_str());
        return 0;
    }
    for (const char *p : {"zvsubmit", "zvrunscheduler"})
        if (access((binDir() + "/" + p).c_str(), X_OK) != 0) {
            printf("bench_runscheduler: skipped: %s is not built\n", p);
            return 0;
        }
    Figures on_request = measure("NEGOTIATOR_INTERVAL = 0", true, samples);
    Figures interval = measure("NEGOTIATOR_INTERVAL = 1", false, samples);
    printf(
        "settings: NEGOTIATOR_CYCLE_DELAY = 1; POLLING_FREQUENCY = 1; POLLS_PER_UPDATE = 1; one execute "
        "node\n");
    print("submit-to-running, NEGOTIATOR_INTERVAL = 0 and zvrunscheduler after each submission", on_request);
    print("submit-to-running, NEGOTIATOR_INTERVAL = 1", interval);
    if (!on_request.lat.empty() && !interval.lat.empty())
        printf("median with zvrunscheduler / median with the interval: %.2f\n",
               on_request.lat[on_request.lat.size() / 2] / interval.lat[interval.lat.size() / 2]);
    return 0;
}
