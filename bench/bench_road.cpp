// The road's figures, each beside the reference measured in the same run on this host, through the
// programs as users run them (root only: the masters run as root):
//   references: fdatasync'd 4 KiB appends per second on the spool's file system (1 and 8 writers),
//     fork+exec+wait of /bin/true per second (1 and 8 threads);
//   submission: the ceiling of a process per submission (zvsubmit -v, 1 and 8 at once), jobs
//     accepted per second through zvsubmit as a user (1 and 8 submitters), the
//     processor time per accepted job in the job queue daemon and in zvsubmit, memory per queued
//     job in the negotiator and the job queue daemon, one zvcancel of all held jobs (the small
//     and the large queue) and the submission rate with the large queue held;
//   arrival: 10,000 idle jobs taken in under hold-and-defer and under backfill (last acceptance to
//     listed), the memory they hold in both daemons beside the store's growth per job, and one
//     zvcancel of them; then one job of as many steps under each, beside the one-step jobs;
//   pace: submissions per second (1 and 8 submitters) with 0, 10,000 and 50,000 steps waiting,
//     under hold-and-defer and under backfill;
//   legs: one submitter's submissions traced (strace -f, only the calls that mark a leg, so the
//     run keeps its pace), each one's wall time cut into the legs of SubmitLegs.h, at the tests'
//     debug flags and at the defaults;
//   the road: trivial jobs submitted and completed end to end (a small and a large stream) on one
//     execute node with as many starters as processors and on four, and the submit-to-running
//     latency on an idle cluster (median, 95th percentile), under NEGOTIATOR_CYCLE_DELAY 1 and 0.
// Each figure names the settings that bound it.
// ZV_ROAD_HOOK names a command run before and after the measured streams (see hook()), for a
// profiler to attach.
// Usage: bench_road [submit|arrival|arrival-one|pace|pace-quiet|legs|cancel|road|node|all] [jobs (1000)]
//        [large queue (10000)] [small stream (100)] [latency samples (20)]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"
#include "StartStamp.h"
#include "SubmitLegs.h"

using namespace zvcluster;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double wall_s() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double fdatasync_rate(const std::string &dir, int writers, double seconds) {
    std::atomic<long> n{0};
    std::vector<std::thread> ts;
    double start = now_s();
    for (int w = 0; w < writers; w++)
        ts.emplace_back([&, w] {
            std::string name = dir + "/bench_sync." + std::to_string(w);
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
            std::string rec(4096, 'x');
            while (now_s() - start < seconds) {
                if (write(fd, rec.data(), rec.size()) < 0 || fdatasync(fd) != 0) break;
                n++;
            }
            close(fd);
            unlink(name.c_str());
        });
    for (auto &t : ts) t.join();
    return n / (now_s() - start);
}

double fork_exec_rate(int threads, double seconds) {
    std::atomic<long> n{0};
    std::vector<std::thread> ts;
    double start = now_s();
    for (int t = 0; t < threads; t++)
        ts.emplace_back([&] {
            while (now_s() - start < seconds) {
                pid_t p = fork();
                if (p == 0) {
                    execl("/bin/true", "true", static_cast<char *>(nullptr));
                    _exit(127);
                }
                if (p < 0) break;
                waitpid(p, nullptr, 0);
                n++;
            }
        });
    for (auto &t : ts) t.join();
    return n / (now_s() - start);
}

// Processor seconds (user and system) of a process (with its reaped children, when asked), and its
// resident memory in KiB.
double cpu_of(pid_t pid, bool reaped = false) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(f, s);
    size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream ss(s.substr(close + 2));
    std::string w;
    double ticks = 0;
    for (int field = 3; ss >> w; field++) {
        if (field == 14 || field == 15 || (reaped && (field == 16 || field == 17))) ticks += atof(w.c_str());
        if (field == 17) break;
    }
    return ticks / sysconf(_SC_CLK_TCK);
}
long rss_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string l;
    while (std::getline(f, l))
        if (l.rfind("VmRSS:", 0) == 0) return atol(l.c_str() + 6);
    return 0;
}
// Bytes of the job queue daemon's store (its files under the spool named job_queue...).
long long storeBytes(const std::string &spool) {
    long long n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(spool, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = std::filesystem::relative(it->path(), spool, ec).string();
        if (rel.rfind("job_queue", 0) == 0 && it->is_regular_file(ec)) n += (long long)it->file_size(ec);
    }
    return n;
}
double children_cpu() {
    struct rusage r {};
    getrusage(RUSAGE_CHILDREN, &r);
    return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec + r.ru_stime.tv_usec / 1e6;
}

// ZV_ROAD_HOOK, when set: a command run with a phase's name ("start" before a measured stream,
// "end" after it) and the daemons' pids, for a profiler to attach to them and leave them.
void hook(const char *phase, const std::vector<pid_t> &pids) {
    const char *cmd = getenv("ZV_ROAD_HOOK");
    if (!cmd || !*cmd) return;
    std::string line = std::string(cmd) + " " + phase;
    for (pid_t p : pids) line += " " + std::to_string(p);
    if (system(line.c_str()) != 0) printf("  (ZV_ROAD_HOOK %s failed)\n", phase);
}

bool poll(const std::function<bool()> &cond, double seconds) {
    double end = now_s() + seconds;
    while (now_s() < end) {
        if (cond()) return true;
        usleep(20000);
    }
    return cond();
}

// zvsubmit of the file n times as the user, by so many submitters at once; the jobs accepted
// (with a file of "-v", the runs that ended well of a zvsubmit that stops once started).
int submit_many(Cluster &c, const ClusterUser &u, const std::string &file, int n, int submitters) {
    std::vector<std::pair<pid_t, int>> running;
    int started = 0, ok = 0;
    auto finish = [&](std::pair<pid_t, int> r) {
        std::string out = drain(r.second);
        int status = 0;
        while (waitpid(r.first, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ok++;
    };
    while (started < n || !running.empty()) {
        while (started < n && (int)running.size() < submitters) {
            auto r = file == "-v" ? c.startAs(u, 0, {binDir() + "/zvsubmit", "-v"})
                                  : c.startAs(u, 0, {binDir() + "/zvsubmit", "-q", file});
            if (r.first < 0) return ok;
            running.push_back(r);
            started++;
        }
        finish(running.front());
        running.erase(running.begin());
    }
    return ok;
}

struct Refs {
    double sync1 = 0, sync8 = 0, fork1 = 0, fork8 = 0;
};

void submission(const Refs &ref, int jobs, int large) {
    std::string why;
    Cluster c;
    c.machines(1);
    c.machine(0).startd = false;
    if (!c.prepare(&why)) {
        printf("submission: %s\n", why.c_str());
        return;
    }
    ClusterUser u = c.user("zvbr");
    c.writeFile(u, "held.cmd", "#!/bin/sh\n# @ job_name = held\n# @ hold = user\n# @ queue\nexit 0\n");
    c.startAll();
    if (!poll([&] { return c.allUp(); }, 120)) {
        printf("submission: the cluster did not come up\n");
        c.stopAll();
        return;
    }
    pid_t schedd = c.daemonPid(0, "Zelva_schedd"), neg = c.daemonPid(0, "Zelva_negotiator");
    long rs0 = rss_of(schedd), rn0 = rss_of(neg);
    printf(
        "submission: one machine with the negotiator and the job queue daemon, no execute node; held "
        "one-step jobs; debug flags as the cluster tests set them (D_FULLDEBUG)\n");
    auto run = [&](int submitters, int n, const char *what) {
        double s0 = cpu_of(schedd), k0 = children_cpu(), t0 = now_s();
        int ok = submit_many(c, u, "held.cmd", n, submitters);
        double t = now_s() - t0, ds = cpu_of(schedd) - s0, dk = children_cpu() - k0;
        double rate = ok / t;
        printf("  %-44s %8.1f /s  (%d of %d in %.1f s)\n", what, rate, ok, n, t);
        printf("  %-44s %8.2f ms in the job queue daemon, %.2f ms in zvsubmit\n",
               "  processor time per accepted job", ok ? ds * 1000 / ok : 0, ok ? dk * 1000 / ok : 0);
        return rate;
    };
    // The ceiling a process per submission sets: zvsubmit that ends as soon as it has started
    // (-v: its printers and message catalog, before the configuration is read).
    for (int k : {1, 8}) {
        double t0 = now_s();
        int ok = submit_many(c, u, "-v", jobs / 2 > 0 ? jobs / 2 : 1, k);
        double rate = ok / (now_s() - t0);
        printf("  %-44s %8.1f /s  ratio %.2f to fdatasync, %d writer%s\n",
               ("ceiling: zvsubmit -v, " + std::to_string(k) + " at once").c_str(), rate,
               rate / (k == 1 ? ref.sync1 : ref.sync8), k, k == 1 ? "" : "s");
    }
    hook("start", {neg, schedd});
    double one = run(1, jobs, "accepted, 1 submitter");
    hook("end", {neg, schedd});
    printf("  %-44s %8.1f /s  ratio %.2f (goal >= 0.5)\n", "  reference: fdatasync, 1 writer", ref.sync1,
           one / ref.sync1);
    hook("start", {neg, schedd});
    double eight = run(8, jobs, "accepted, 8 submitters");
    hook("end", {neg, schedd});
    printf("  %-44s %8.1f /s  ratio %.2f (goal >= 0.8)\n", "  reference: fdatasync, 8 writers", ref.sync8,
           eight / ref.sync8);
    int queued = 2 * jobs;
    // Growth over the base per job beyond the base's count: a daemon keeps freed memory for reuse,
    // so the large queue is measured beyond the small queue's peak.
    auto memory = [&](int n, int base) {
        long rs1 = rss_of(schedd), rn1 = rss_of(neg);
        printf("  %-44s %8.2f KB in the negotiator, %.2f KB in the job queue daemon (goal <= 6 each)\n",
               ("memory per queued one-step job, " + std::to_string(n) + " queued").c_str(),
               (rn1 - rn0) * 1.024 / (n - base), (rs1 - rs0) * 1.024 / (n - base));
        rs0 = rs1;
        rn0 = rn1;
    };
    memory(queued, 0);
    auto cancel = [&](int n) {
        int ended = c.historyRecords(0);
        double t0 = now_s();
        int code = -1;
        c.commandAs(u, 0, {"zvcancel", "-u", u.name}, &code);
        // Until every cancelled job is in the history (read here, the daemons are not asked).
        bool gone = false;
        for (double end = now_s() + 900; !gone && now_s() < end; usleep(100000))
            gone = c.historyRecords(0) >= ended + n;
        double t = now_s() - t0;
        printf(
            "  %-44s %8.2f s  (exit %d%s); ratio %.2f to %d fdatasync'd appends of one writer (goal <= 2)\n",
            ("one zvcancel of " + std::to_string(n) + " held jobs").c_str(), t, code,
            gone ? "" : ", not all gone", t / (n / ref.sync1), n);
        return t;
    };
    double c1 = cancel(queued);
    // The large queue, filled by eight submitters, then the one-submitter rate on top of it.
    int have = 0;
    while (have < large) have += submit_many(c, u, "held.cmd", std::min(1000, large - have), 8);
    if (have > queued) memory(have, queued);
    double big = run(1, jobs / 5 > 0 ? jobs / 5 : 1,
                     ("accepted, 1 submitter, " + std::to_string(large) + " queued").c_str());
    printf("  %-44s %8.2f  (goal >= 0.8)\n", "  ratio to the empty queue's rate", big / one);
    double c2 = cancel(have + jobs / 5);
    printf("  %-44s %8.2f  (goal <= 12 for ten times the jobs)\n", "  cancel time ratio, large to small",
           c2 / c1);
    c.stopAll();
}

// Processor seconds so far of the negotiator, the job queue daemon, the execute-node daemons and
// the starters they reaped (with the jobs below them).
std::vector<double> daemonCpu(Cluster &c, int nodes) {
    std::vector<double> out(4, 0);
    out[0] = cpu_of(c.daemonPid(0, "Zelva_negotiator"));
    out[1] = cpu_of(c.daemonPid(0, "Zelva_schedd"));
    for (int i = 1; i <= nodes; i++) {
        pid_t d = c.daemonPid(i, "Zelva_startd");
        double own = cpu_of(d);
        out[2] += own;
        out[3] += cpu_of(d, true) - own;
    }
    return out;
}

// quiet: the daemons at their default debug flags instead of the cluster tests' D_FULLDEBUG.
// ZV_ROAD_SUBMITTERS: the submitters of the end-to-end streams (8).
void road(const Refs &ref, int nodes, int delay, int small, int jobs, int samples, bool quiet = false) {
    std::string why;
    const char *subs = getenv("ZV_ROAD_SUBMITTERS");
    int submitters = subs && atoi(subs) > 0 ? atoi(subs) : 8;
    int cores = (int)std::thread::hardware_concurrency();
    int starters = nodes == 1 ? cores : 16;
    Cluster c;
    c.machines(nodes + 1);
    c.machine(0).startd = false;
    for (int i = 1; i <= nodes; i++) c.machine(i).schedd = false;
    if (quiet)
        for (int i = 0; i <= nodes; i++)
            for (const char *d : {"MASTER", "NEGOTIATOR", "SCHEDD", "STARTD", "STARTER"})
                c.machine(i).stanza += std::string("\t") + d + "_DEBUG =\n";
    c.set("NEGOTIATOR_CYCLE_DELAY = " + std::to_string(delay));
    c.set("MAX_STARTERS = " + std::to_string(starters));
    // A machine runs at most as many steps as its classes have slots, whatever MAX_STARTERS says.
    c.set("CLASS = No_Class(" + std::to_string(starters) + ")");
    if (!c.prepare(&why)) {
        printf("road: %s\n", why.c_str());
        return;
    }
    ClusterUser u = c.user("zvbr");
    std::string home = c.home(u);
    c.writeFile(u, "trivial.cmd", "#!/bin/sh\n# @ job_name = trivial\n# @ queue\nexit 0\n");
    c.writeFile(u, "stamp.cmd",
                "#!/bin/sh\n# @ job_name = stamp\n# @ queue\ndate +%s.%N > " + home + "/started.$$\n");
    c.startAll();
    if (!poll([&] { return c.allUp(); }, 120) || !poll([&] { return c.machinesKnown(); }, 120)) {
        printf("road: the cluster did not come up\n");
        c.stopAll();
        return;
    }
    printf(
        "road: %d execute node(s), MAX_STARTERS = %d each, as many class slots; NEGOTIATOR_INTERVAL = 1, "
        "NEGOTIATOR_CYCLE_DELAY = %d, POLLING_FREQUENCY = 1; %d submitter(s); daemons' debug flags %s\n",
        nodes, starters, delay, submitters,
        quiet ? "the defaults" : "D_FULLDEBUG, as the cluster tests set them");
    double fe = starters >= 8 ? ref.fork8 : ref.fork1;
    int done = 0;
    for (int n : {small, jobs}) {
        // One start per machine per cycle: with a delay of 1 the large stream is the delay's figure.
        if (n == jobs && delay > 0 && jobs > small) {
            printf("  %-44s  not run: NEGOTIATOR_CYCLE_DELAY = %d caps it at %d starts/s\n",
                   ("end to end, " + std::to_string(n) + " jobs").c_str(), delay, nodes / delay);
            continue;
        }
        std::vector<pid_t> pids{c.daemonPid(0, "Zelva_negotiator"), c.daemonPid(0, "Zelva_schedd")};
        for (int i = 1; i <= nodes; i++) pids.push_back(c.daemonPid(i, "Zelva_startd"));
        if (n == jobs) hook("start", pids);
        std::vector<double> cpu0 = daemonCpu(c, nodes);
        double t0 = now_s();
        int ok = submit_many(c, u, "trivial.cmd", n, submitters);
        bool all = poll([&] { return c.historyRecords(0) >= done + ok; }, 900);
        double t = now_s() - t0;
        if (n == jobs) hook("end", pids);
        int got = c.historyRecords(0) - done;
        done = c.historyRecords(0);
        std::vector<double> cpu1 = daemonCpu(c, nodes);
        printf(
            "  %-44s %8.1f jobs/s  (%d of %d in %.1f s%s); ratio %.3f to fork+exec of %d threads "
            "(%.0f/s; goal >= 0.1)\n",
            ("end to end, " + std::to_string(n) + " jobs").c_str(), got / t, got, n, t,
            all ? "" : ", NOT ALL FINISHED", got / t / fe, starters >= 8 ? 8 : 1, fe);
        if (got > 0)
            printf(
                "  %-44s %.1f negotiator, %.1f job queue daemon, %.1f execute-node daemons, %.1f "
                "starters with their jobs\n",
                "  processor ms per job", (cpu1[0] - cpu0[0]) * 1000 / got, (cpu1[1] - cpu0[1]) * 1000 / got,
                (cpu1[2] - cpu0[2]) * 1000 / got, (cpu1[3] - cpu0[3]) * 1000 / got);
    }
    std::vector<double> lat;
    for (int i = 0; i < samples; i++) {
        int before = c.historyRecords(0);
        double s = wall_s();
        c.runAs(u, 0, {binDir() + "/zvsubmit", "-q", "stamp.cmd"});
        double started = -1;
        poll([&] { return (started = takeStartStamp(home)) > 0; }, 30);
        if (started > 0) lat.push_back(started - s);
        poll([&] { return c.historyRecords(0) > before; }, 30);
    }
    std::sort(lat.begin(), lat.end());
    if (!lat.empty())
        printf(
            "  %-44s median %.3f s, 95th percentile %.3f s (%zu samples; goal: median below the "
            "interval + 0.1 s)\n",
            "submit-to-running latency, idle", lat[lat.size() / 2],
            lat[std::min(lat.size() - 1, lat.size() * 95 / 100)], lat.size());
    c.stopAll();
}

// The jobs zvq lists for the user (from the negotiator's queues).
int listedJobs(Cluster &c, const ClusterUser &u) {
    std::string out = c.commandAs(u, 0, {"zvq", "-u", u.name});
    int n = 0;
    for (size_t at = 0; (at = out.find("\nzm1.", at)) != std::string::npos; at++) n++;
    return n;
}

// The job files of the arrival rows (a blocker of the one initiator, an idle one-step job, one
// job of many idle steps), then the cluster started; false, said and stopped, when it does not
// come up.
bool startWithJobFiles(Cluster &c, const ClusterUser &u, int many_steps, const char *what) {
    c.writeFile(u, "block.cmd",
                "#!/bin/sh\n# @ job_name = block\n# @ wall_clock_limit = 3600\n# @ queue\n"
                "while [ ! -e \"$HOME/go\" ]; do sleep 0.2; done\n");
    c.writeFile(u, "idle.cmd",
                "#!/bin/sh\n# @ job_name = idle\n# @ wall_clock_limit = 600\n# @ queue\nexit 0\n");
    std::string many = "#!/bin/sh\n# @ job_name = many\n";
    // The limit is a step's own: each step names it.
    for (int i = 0; i < many_steps; i++) many += "# @ wall_clock_limit = 600\n# @ queue\n";
    c.writeFile(u, "many.cmd", many + "exit 0\n");
    c.startAll();
    if (!poll([&] { return c.allUp(); }, 120) || !poll([&] { return c.machinesKnown(); }, 120)) {
        printf("%s: the cluster did not come up\n", what);
        c.stopAll();
        return false;
    }
    return true;
}

// Arrival under one scheduler: n idle one-step jobs that cannot start (the one initiator of the
// one execute node is taken), submitted by eight submitters; the time from the last acceptance
// until zvq lists every one, the memory they hold in both daemons, and one zvcancel of them all.
// Answers the arrival time.
// With one_job, the n idle steps come as one job of n steps, from one submission.
double arrival(const Refs &ref, bool backfill, int n, bool one_job = false) {
    std::string why;
    Cluster c;
    c.machines(2);
    c.machine(0).startd = false;
    c.machine(1).schedd = false;
    if (backfill) c.set("SCHEDULER_TYPE = BACKFILL");
    c.set("NEGOTIATOR_CYCLE_DELAY = 0");
    c.set("MAX_STARTERS = 1");
    const char *name = backfill ? "BACKFILL" : "hold-and-defer";
    if (!c.prepare(&why)) {
        printf("arrival: %s\n", why.c_str());
        return -1;
    }
    ClusterUser u = c.user("zvbr");
    std::string home = c.home(u);
    if (!startWithJobFiles(c, u, n, "arrival")) return -1;
    c.runAs(u, 0, {binDir() + "/zvsubmit", "-q", "block.cmd"});
    poll([&] { return c.commandAs(u, 0, {"zvq", "-u", u.name}).find(" R ") != std::string::npos; }, 60);
    pid_t schedd = c.daemonPid(0, "Zelva_schedd"), neg = c.daemonPid(0, "Zelva_negotiator");
    hook("start", {neg, schedd});
    long rs0 = rss_of(schedd), rn0 = rss_of(neg);
    long long st0 = storeBytes(c.machine(0).spool());
    int ok = 0;
    if (one_job) {
        int code = -1;
        std::string out = c.runAs(u, 0, {binDir() + "/zvsubmit", "-q", "many.cmd"}, &code);
        if (code == 0)
            ok = n;
        else
            printf("  one job of %d steps, %s: zvsubmit ended %d: %s\n", n, name, code, out.c_str());
    } else {
        ok = submit_many(c, u, "idle.cmd", n, 8);
    }
    double last = now_s();
    bool all = poll([&] { return listedJobs(c, u) >= ok + 1; }, 900);
    double t = now_s() - last;
    hook("end", {neg, schedd});
    if (one_job) {
        printf(
            "  %-44s %8.2f s  (%d steps%s)\n",
            (std::string("arrival under ") + name + ", one job of " + std::to_string(n) + " steps").c_str(),
            t, ok, all ? "" : ", NOT ALL LISTED");
        c.commandAs(u, 0, {"zvcancel", "-u", u.name});
        c.stopAll();
        return t;
    }
    long rs1 = rss_of(schedd), rn1 = rss_of(neg);
    long long st1 = storeBytes(c.machine(0).spool());
    printf("  %-44s %8.2f s  (%d jobs%s)\n",
           (std::string("arrival under ") + name + ", last acceptance to listed").c_str(), t, ok,
           all ? "" : ", NOT ALL LISTED");
    printf("  %-44s %8.2f KB in the negotiator, %.2f KB in the job queue daemon (goal <= 2.7 each)\n",
           (std::string("  memory per pending one-step job, ") + name).c_str(), (rn1 - rn0) * 1.024 / ok,
           (rs1 - rs0) * 1.024 / ok);
    // The reference: what the store keeps of each job, all that a job must be.
    double kb = (st1 - st0) / 1000.0 / ok;
    if (ok > 0 && kb > 0)
        printf("  %-44s %8.2f KB per job; ratio %.2f in the negotiator, %.2f in the job queue daemon\n",
               "    reference: the job queue store's growth", kb, (rn1 - rn0) * 1.024 / ok / kb,
               (rs1 - rs0) * 1.024 / ok / kb);
    int ended = c.historyRecords(0);
    double t0 = now_s();
    c.commandAs(u, 0, {"zvcancel", "-u", u.name});
    c.runAs(u, 0, {"/bin/touch", home + "/go"});
    bool gone = poll([&] { return c.historyRecords(0) >= ended + ok + 1; }, 900);
    double tc = now_s() - t0;
    printf("  %-44s %8.2f s  ratio %.2f to %d fdatasync'd appends of one writer%s\n",
           (std::string("  one zvcancel of the idle jobs, ") + name).c_str(), tc, tc / (ok / ref.sync1), ok,
           gone ? "" : ", NOT ALL GONE");
    c.stopAll();
    return t;
}

// Submissions with steps waiting: a machine with the negotiator and the job queue daemon, one
// execute node of one initiator (taken), NEGOTIATOR_CYCLE_DELAY = 0, so that every arrival asks
// for a cycle over all the waiting steps; idle one-step jobs accepted per second by 1 and by 8
// submitters with 0, 10,000 and 50,000 steps waiting (filled as jobs of 10,000 steps), beside the
// synced appends and fork+exec of the same run. quiet: the daemons at their default debug flags.
void pace(const Refs &ref, bool backfill, int jobs, bool quiet) {
    std::string why;
    Cluster c;
    c.machines(2);
    c.machine(0).startd = false;
    c.machine(1).schedd = false;
    if (quiet)
        for (int i = 0; i <= 1; i++)
            for (const char *d : {"MASTER", "NEGOTIATOR", "SCHEDD", "STARTD", "STARTER"})
                c.machine(i).stanza += std::string("\t") + d + "_DEBUG =\n";
    if (backfill) c.set("SCHEDULER_TYPE = BACKFILL");
    c.set("NEGOTIATOR_CYCLE_DELAY = 0");
    c.set("MAX_STARTERS = 1");
    const char *name = backfill ? "BACKFILL" : "hold-and-defer";
    if (!c.prepare(&why)) {
        printf("pace: %s\n", why.c_str());
        return;
    }
    ClusterUser u = c.user("zvbr");
    const int chunk = 10000;
    if (!startWithJobFiles(c, u, chunk, "pace")) return;
    c.runAs(u, 0, {binDir() + "/zvsubmit", "-q", "block.cmd"});
    poll([&] { return c.commandAs(u, 0, {"zvq", "-u", u.name}).find(" R ") != std::string::npos; }, 60);
    printf(
        "pace under %s: one execute node of one initiator (taken), NEGOTIATOR_CYCLE_DELAY = 0, idle "
        "one-step jobs; daemons' debug flags %s\n",
        name, quiet ? "the defaults" : "D_FULLDEBUG, as the cluster tests set them");
    int waiting = 0;
    for (int target : {0, 10000, 50000}) {
        while (waiting + chunk <= target) {
            int code = -1;
            c.runAs(u, 0, {binDir() + "/zvsubmit", "-q", "many.cmd"}, &code);
            if (code != 0) break;
            waiting += chunk;
        }
        if (!poll([&] { return listedJobs(c, u) >= waiting + 1; }, 900)) {
            printf("  %d waiting: not all listed\n", waiting);
            break;
        }
        for (int k : {1, 8}) {
            int n = k == 1 ? jobs / 4 : jobs;
            double t0 = now_s();
            int ok = submit_many(c, u, "idle.cmd", n, k);
            double rate = ok / (now_s() - t0);
            waiting += ok;
            double sync = k == 1 ? ref.sync1 : ref.sync8, fork = k == 1 ? ref.fork1 : ref.fork8;
            printf(
                "  %-44s %8.1f /s  (%d of %d); ratio %.3f to fdatasync (%.0f/s), %.3f to fork+exec "
                "(%.0f/s), %d writer%s\n",
                (std::string(name) + ", " + std::to_string(target) + " waiting, " + std::to_string(k) +
                 " submitter" + (k == 1 ? "" : "s"))
                    .c_str(),
                rate, ok, n, rate / sync, sync, rate / fork, fork, k, k == 1 ? "" : "s");
        }
    }
    c.commandAs(u, 0, {"zvcancel", "-u", u.name});
    c.stopAll();
}

// One machine with the negotiator and the job queue daemon and no execute node, started, with
// held.cmd (a held one-step job) written for the user u; quiet: the daemons at their default debug
// flags. False, said under what's name, when it did not come up.
bool startHeldMachine(Cluster &c, ClusterUser &u, bool quiet, const char *what) {
    std::string why;
    c.machines(1);
    c.machine(0).startd = false;
    if (quiet)
        for (const char *d : {"MASTER", "NEGOTIATOR", "SCHEDD"})
            c.machine(0).stanza += std::string("\t") + d + "_DEBUG =\n";
    if (!c.prepare(&why)) {
        printf("%s: %s\n", what, why.c_str());
        return false;
    }
    u = c.user("zvbr");
    c.writeFile(u, "held.cmd", "#!/bin/sh\n# @ job_name = held\n# @ hold = user\n# @ queue\nexit 0\n");
    c.startAll();
    if (!poll([&] { return c.allUp(); }, 120)) {
        printf("%s: the cluster did not come up\n", what);
        c.stopAll();
        return false;
    }
    return true;
}

// The cancel alone: n held one-step jobs of one user (8 submitters) on a machine with the
// negotiator and the job queue daemon and no execute node, then one zvcancel -u of them all, timed
// to its exit and to the last history record, beside n synced appends of one writer. quiet: the
// daemons at their default debug flags. With BENCH_PERF set, the cancel runs under perf: stat of
// the two daemons' syncs, writes and connections (printed to standard error), or with "record" a
// profile, with "offcpu" where the job queue daemon's threads wait, with "trace" a summary of their system
// calls' times, in /tmp/bench_road_cancel.*.perf.
void cancelOnly(const Refs &ref, int n, bool quiet) {
    Cluster c;
    ClusterUser u;
    if (!startHeldMachine(c, u, quiet, "cancel")) return;
    int have = 0;
    while (have < n) have += submit_many(c, u, "held.cmd", std::min(1000, n - have), 8);
    pid_t schedd = c.daemonPid(0, "Zelva_schedd"), neg = c.daemonPid(0, "Zelva_negotiator");
    // The reference on the spool's own file system, next to the cancel (the host's load moves it).
    double before = fdatasync_rate(c.machine(0).spool(), 1, 3.0);
    pid_t perf = -1;
    if (const char *how = getenv("BENCH_PERF")) {
        std::string pids = std::to_string(schedd) + "," + std::to_string(neg);
        std::string out = std::string("/tmp/bench_road_cancel") + (quiet ? ".quiet" : ".full") + ".perf";
        perf = fork();
        if (perf == 0) {
            dup2(2, 1);
            if (strcmp(how, "trace") == 0)
                execlp("perf", "perf", "trace", "-s", "-o", out.c_str(), "-p", pids.c_str(),
                       static_cast<char *>(nullptr));
            else if (strcmp(how, "offcpu") == 0)
                execlp("perf", "perf", "record", "-e", "sched:sched_switch", "--call-graph", "dwarf,8192",
                       "-o", out.c_str(), "-p", std::to_string(schedd).c_str(), static_cast<char *>(nullptr));
            else if (strcmp(how, "record") == 0)
                execlp("perf", "perf", "record", "-g", "-o", out.c_str(), "-p", pids.c_str(),
                       static_cast<char *>(nullptr));
            else
                execlp("perf", "perf", "stat", "--per-thread", "-e",
                       "syscalls:sys_enter_fsync,syscalls:sys_enter_fdatasync,syscalls:sys_enter_write,"
                       "syscalls:sys_enter_accept4,syscalls:sys_enter_connect",
                       "-p", pids.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        usleep(500000);
    }
    int ended = c.historyRecords(0);
    double s0 = cpu_of(schedd), n0 = cpu_of(neg), t0 = now_s();
    int code = -1;
    c.commandAs(u, 0, {"zvcancel", "-u", u.name}, &code);
    double answered = now_s() - t0;
    bool gone = poll([&] { return c.historyRecords(0) >= ended + have; }, 900);
    double t = now_s() - t0;
    double ds = cpu_of(schedd) - s0, dn = cpu_of(neg) - n0;
    if (perf > 0) {
        kill(perf, SIGINT);
        waitpid(perf, nullptr, 0);
    }
    double after = fdatasync_rate(c.machine(0).spool(), 1, 3.0);
    double sync1 = (before + after) / 2;
    printf(
        "  %-44s %8.2f s  (exit %d after %.2f s%s); ratio %.2f to %d fdatasync'd appends of one writer "
        "(goal <= 2)\n",
        ("one zvcancel of " + std::to_string(have) + " held jobs, " +
         (quiet ? "default flags" : "D_FULLDEBUG"))
            .c_str(),
        t, code, answered, gone ? "" : ", NOT ALL GONE", t / (have / sync1), have);
    printf("  %-44s %8.0f /s before, %.0f /s after (the run's first: %.0f /s)\n",
           "  reference: fdatasync, 1 writer, spool", before, after, ref.sync1);
    printf("  %-44s %.3f ms in the negotiator, %.3f ms in the job queue daemon\n",
           "  processor time per cancelled job", dn * 1000 / have, ds * 1000 / have);
    c.stopAll();
}

// The traced half of legs: held jobs submitted one at a time on one machine with the negotiator
// and the job queue daemon and no execute node.
void legsTraced(int n, bool quiet) {
    Cluster c;
    ClusterUser u;
    if (!startHeldMachine(c, u, quiet, "legs")) return;
    // A few first, unmeasured: the store and the connections warm.
    submit_many(c, u, "held.cmd", 5, 1);
    submit_many(c, u, "held.cmd", n, 1);
    c.stopAll();
}

// Runs this program again under strace, only the calls that mark a leg stopping it (seccomp), and
// cuts each traced submission into its legs.
void legs(const char *self, int n, bool quiet) {
    if (system("strace -V >/dev/null 2>&1") != 0) {
        printf("legs: skipped: strace is not installed\n");
        return;
    }
    char path[] = "/tmp/zv-legs.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return;
    close(fd);
    std::string count = std::to_string(n);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ZV_ROAD_LEGS", quiet ? "quiet" : "tests", 1);
        execlp("strace", "strace", "-f", "--seccomp-bpf", "-tt", "-T", "-s", "24", "-e",
               "trace=execve,clone,clone3,connect,sendto,fsync,fdatasync,exit_group", "-o", path, self,
               "legs", count.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int counted = 0;
    std::vector<submitlegs::Leg> l = submitlegs::measure(submitlegs::read(path), &counted);
    unlink(path);
    printf(
        "legs of one submitter's submissions (held one-step jobs, one machine, no execute node), "
        "daemons' debug flags %s: %d of %d traced submissions cut\n",
        quiet ? "the defaults" : "D_FULLDEBUG, as the cluster tests set them", counted, n + 5);
    submitlegs::print(l);
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string part = argc > 1 ? argv[1] : "all";
    int jobs = argc > 2 ? atoi(argv[2]) : 1000;
    int large = argc > 3 ? atoi(argv[3]) : 10000;
    int small = argc > 4 ? atoi(argv[4]) : 100;
    int samples = argc > 5 ? atoi(argv[5]) : 20;
    std::string why = Cluster::missing();
    if (!why.empty()) {
        printf("bench_road: skipped: %s\n", why.c_str());
        return 0;
    }
    if (access((binDir() + "/zvsubmit").c_str(), X_OK) != 0) {
        printf("bench_road: skipped: zvsubmit is not built\n");
        return 0;
    }
    if (part == "legs") {
        // Inside the trace: only the submissions; outside: the trace run at both flag settings.
        if (const char *traced = getenv("ZV_ROAD_LEGS")) {
            legsTraced(argc > 2 ? jobs : 100, std::string(traced) == "quiet");
            return 0;
        }
        char self[4096];
        ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
        if (len <= 0) return 1;
        self[len] = 0;
        for (bool quiet : {false, true}) legs(self, argc > 2 ? jobs : 100, quiet);
        return 0;
    }
    Refs ref;
    {
        std::string spool = std::filesystem::temp_directory_path().string();
        ref.sync1 = fdatasync_rate(spool, 1, 2.0);
        ref.sync8 = fdatasync_rate(spool, 8, 2.0);
        ref.fork1 = fork_exec_rate(1, 2.0);
        ref.fork8 = fork_exec_rate(8, 2.0);
        printf(
            "references (%s): fdatasync'd 4 KiB appends %.0f/s (1 writer), %.0f/s (8 writers); "
            "fork+exec+wait of /bin/true %.0f/s (1 thread), %.0f/s (8 threads)\n",
            spool.c_str(), ref.sync1, ref.sync8, ref.fork1, ref.fork8);
    }
    if (part == "submit" || part == "all") submission(ref, jobs, large);
    // The cancel alone, as it is profiled: jobs held jobs, at the tests' flags and at the defaults.
    if (part == "cancel")
        for (bool quiet : {false, true}) cancelOnly(ref, argc > 2 ? jobs : 10000, quiet);
    if (part == "arrival" || part == "all") {
        printf(
            "arrival: a machine with the negotiator and the job queue daemon, one execute node of one "
            "initiator (taken); NEGOTIATOR_CYCLE_DELAY = 0; debug flags as the cluster tests set them\n");
        double hd = arrival(ref, false, large);
        double bf = arrival(ref, true, large);
        if (hd > 0 && bf > 0)
            printf("  %-44s %8.1f  (goal <= 2)\n", "arrival ratio, BACKFILL to hold-and-defer", bf / hd);
        // The same steps as one job: against the one-step jobs under the same scheduler.
        for (bool backfill : {false, true}) {
            double one = arrival(ref, backfill, large, true);
            double jobs = backfill ? bf : hd;
            if (one > 0 && jobs > 0)
                printf("  %-44s %8.1f  (goal <= 2)\n",
                       (std::string("one job of ") + std::to_string(large) + " steps to as many jobs, " +
                        (backfill ? "BACKFILL" : "hold-and-defer"))
                           .c_str(),
                       one / jobs);
        }
    }
    // Submissions with 0, 10,000 and 50,000 steps waiting, under both schedulers.
    if (part == "pace" || part == "pace-quiet" || part == "all")
        for (bool backfill : {false, true}) pace(ref, backfill, jobs, part == "pace-quiet");
    // The one job alone, as it is profiled.
    if (part == "arrival-one")
        for (bool backfill : {false, true}) arrival(ref, backfill, large, true);
    if (part == "road" || part == "all") {
        for (int nodes : {1, 4})
            for (int delay : {1, 0}) road(ref, nodes, delay, small, jobs, samples);
        // The one-node stream as a site runs it, without the tests' debug lines.
        road(ref, 1, 0, small, jobs, samples, true);
    }
    // The one-node stream alone, as it is profiled (ZV_ROAD_NODES: another number of nodes).
    if (part == "node") {
        const char *n = getenv("ZV_ROAD_NODES");
        int nodes = n && atoi(n) > 0 ? atoi(n) : 1;
        for (bool quiet : {false, true}) road(ref, nodes, 0, small, jobs, samples, quiet);
    }
    return 0;
}
