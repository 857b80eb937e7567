// Whole-cluster figures on one host, through the programs as users run them: a central manager
// with a job queue daemon and four execute nodes on loopback addresses under their masters.
//   - trivial jobs per second from submission to the last history record, beside the fork+exec
//     rate of this host in the same run;
//   - submit-to-running latency of one job on an idle cluster (median and 95th percentile): from
//     zvsubmit's start to the first line the job itself writes;
//   - preempt and resume latency of a running job (median and 95th percentile): from zvpreempt's
//     start to the job query showing it Preempted, and from zvpreempt -r to Running again.
// Each is printed with the interval settings that bound it. Root only (the masters run as root).
// Usage: bench_cluster [jobs] [latency samples] [preempt samples]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

double fork_exec_rate(double seconds) {
    int n = 0;
    double start = now_s(), t = start;
    while ((t = now_s()) - start < seconds) {
        pid_t p = fork();
        if (p == 0) {
            execl("/bin/true", "true", static_cast<char *>(nullptr));
            _exit(127);
        }
        waitpid(p, nullptr, 0);
        n++;
    }
    return n / (t - start);
}

int history_records(const std::string &path) {
    HistoryReader r(path.c_str());
    if (!r.valid()) return 0;
    std::string rec;
    int n = 0;
    while (r.next(rec) == 1) n++;
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    int jobs = argc > 1 ? atoi(argv[1]) : 200;
    int samples = argc > 2 ? atoi(argv[2]) : 20;
    int preempts = argc > 3 ? atoi(argv[3]) : 20;
    std::string why = Cluster::missing();
    if (!why.empty()) {
        printf("bench_cluster: skipped: %s\n", why.c_str());
        return 0;
    }
    if (access((binDir() + "/zvsubmit").c_str(), X_OK) != 0) {
        printf("bench_cluster: skipped: zvsubmit is not built\n");
        return 0;
    }
    const char *settings[] = {"NEGOTIATOR_INTERVAL = 1", "NEGOTIATOR_CYCLE_DELAY = 1",
                              "POLLING_FREQUENCY = 1", "POLLS_PER_UPDATE = 1", "SCHEDD_INTERVAL = 5"};
    Cluster c;
    c.machines(5);
    c.machine(0).startd = false;
    for (size_t i = 1; i < 5; i++) c.machine(i).schedd = false;
    for (const char *s : settings) c.set(s);
    c.set("MAX_STARTERS = 16");
    if (!c.prepare(&why)) {
        printf("bench_cluster: %s\n", why.c_str());
        return 1;
    }
    ClusterUser u = c.user("zvbn");
    if (u.name.empty()) {
        printf("bench_cluster: useradd failed\n");
        return 1;
    }
    std::string home = c.dir() + "/home/" + u.name;
    std::ofstream(home + "/trivial.cmd") << "#!/bin/sh\n# @ job_name = trivial\n# @ queue\nexit 0\n";
    std::ofstream(home + "/stamp.cmd") << "#!/bin/sh\n# @ job_name = stamp\n# @ queue\n"
                                       << "date +%s.%N > " << home << "/started.$$\n";
    std::ofstream(home + "/long.cmd") << "#!/bin/sh\n# @ job_name = long\n# @ queue\n"
                                      << "touch " << home << "/long.$$\nexec sleep 600\n";
    c.startAll();
    if (!c.waitFor(
            "the cluster up", [&] { return c.allUp(); }, 120))
        return 1;
    std::string history = c.machine(0).spool() + "/history";
    std::string submit = binDir() + "/zvsubmit";

    printf("settings:");
    for (const char *s : settings) printf(" %s;", s);
    printf(" 4 execute nodes, MAX_STARTERS = 16 each\n");

    double fe = fork_exec_rate(2.0);
    double t0 = now_s();
    int refused = 0;
    for (int i = 0; i < jobs; i++) {
        int code = -1;
        c.runAs(u, 0, {submit, "-q", "trivial.cmd"}, &code);
        if (code != 0) refused++;
    }
    double submitted = now_s();
    // A bounded wait that stays quiet: a cluster that runs no job gives no figure, not a listing.
    auto poll = [](const std::function<bool()> &cond, double seconds) {
        double end = now_s() + seconds;
        while (now_s() < end) {
            if (cond()) return true;
            usleep(20000);
        }
        return cond();
    };
    if (!poll([&] { return history_records(history) >= 1; }, 60)) {
        printf(
            "trivial jobs end to end: not measured: no job finished within 60 s of its submission "
            "(%d submitted, %.1f submissions/s)\n",
            jobs - refused, jobs / (submitted - t0));
        printf("fork+exec of /bin/true in the same run: %.0f/s\n", fe);
        c.stopAll();
        return 0;
    }
    bool done = poll([&] { return history_records(history) >= jobs - refused; }, 600);
    double t1 = now_s();
    printf(
        "trivial jobs end to end: %d jobs (%d refused) in %.2f s = %.1f jobs/s (submissions alone "
        "%.1f/s)%s\n",
        jobs, refused, t1 - t0, (jobs - refused) / (t1 - t0), jobs / (submitted - t0),
        done ? "" : " [not all finished]");
    printf("fork+exec of /bin/true in the same run: %.0f/s\n", fe);

    std::vector<double> lat;
    for (int i = 0; i < samples; i++) {
        int before = history_records(history);
        std::string marker = home + "/started.";
        double s = now_s();
        c.runAs(u, 0, {submit, "-q", "stamp.cmd"});
        double started = -1;
        c.waitFor(
            "the job's start", [&] { return (started = takeStartStamp(home)) > 0; }, 120);
        if (started > 0) lat.push_back(started - s);
        c.waitFor(
            "the job's end", [&] { return history_records(history) > before; }, 120);
    }
    std::sort(lat.begin(), lat.end());
    auto median = [](const std::vector<double> &v) { return v[v.size() / 2]; };
    auto p95 = [](const std::vector<double> &v) { return v[std::min(v.size() - 1, v.size() * 95 / 100)]; };
    if (!lat.empty())
        printf(
            "submit-to-running latency, idle cluster: median %.3f s, 95th percentile %.3f s (%zu samples)\n",
            median(lat), p95(lat), lat.size());

    // Preempt and resume of a running job, each timed to the job query's answer.
    std::vector<double> pre, res;
    std::string preempt = "zvpreempt";
    int not_submitted = 0, not_running = 0;
    for (int i = 0; i < preempts; i++) {
        std::string out, job = c.submit(u, 0, "long.cmd", &out);
        if (job.empty()) {
            if (!not_submitted++) printf("zvsubmit: %s\n", out.c_str());
            continue;
        }
        std::string step = job + ".0";
        if (!poll([&] { return c.stepState(u, step) == "R"; }, 120)) {
            not_running++;
            continue;
        }
        double s = now_s();
        c.command(0, {preempt, "-q", "-m", "su", job});
        bool stopped = poll([&] { return c.stepState(u, step) == "E"; }, 120);
        if (stopped) pre.push_back(now_s() - s);
        s = now_s();
        c.command(0, {preempt, "-q", "-r", job});
        if (stopped && poll([&] { return c.stepState(u, step) == "R"; }, 120)) res.push_back(now_s() - s);
        c.runAs(u, 0, {binDir() + "/zvcancel", "-q", job});
        poll([&] { return c.stepState(u, step).empty(); }, 120);
    }
    if (not_submitted || not_running)
        printf("preempt samples lost: %d not submitted, %d never running\n", not_submitted, not_running);
    std::sort(pre.begin(), pre.end());
    std::sort(res.begin(), res.end());
    if (!pre.empty())
        printf(
            "preempt latency (zvpreempt -m su to Preempted): median %.3f s, 95th percentile %.3f s (%zu "
            "samples)\n",
            median(pre), p95(pre), pre.size());
    if (!res.empty())
        printf(
            "resume latency (zvpreempt -r to Running): median %.3f s, 95th percentile %.3f s (%zu samples)\n",
            median(res), p95(res), res.size());
    if (!pre.empty() && !lat.empty())
        printf("preempt median / submit-to-running median: %.2f\n", median(pre) / median(lat));
    c.stopAll();
    return 0;
}
