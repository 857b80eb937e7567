// A real negotiator under backfill with 100 stand-in execute nodes and 1,000 idle steps: whether
// its cycles and its memory stay as they were while the nodes report every second. Two negotiators
// run side by side for the same minutes, each in a child of its own on an address block of its
// own: the nodes of one report each second throughout, those of the other report once and then
// fall silent. Side by side, the host's other load falls on both alike. A cycle is a few
// milliseconds and comes every ten seconds, so one cycle that the host's scheduler keeps off a CPU
// for a time slice moves the mean of a minute's six by half: the cycles of each half's last minutes
// (the later half of the run, at most five) are compared by their median, with the mean, the
// trimmed mean and the spread beside it, and the medians of each minute show any drift. Goal: the
// medians' ratio at most 1.2. Each minute also gives the cycles' thread's time on a CPU and its
// time runnable but waiting for one, per cycle (/proc schedstat): what the cycle costs itself
// beside what the scheduler adds. Then, continuing the reporting half, VmRSS after the reports of
// the first minute beside after the longer span (goal: at most 1.1). A plain program: run it by
// hand as root, it is never a test.
//   bench_report_drift [minutes of the two halves, 10] [minutes of the memory span, 60]
//                      [<negotiator program>]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemons.h"
#include "FreePort.h"
#include "ScheddStandIn.h"
#include "SerialNode.h"
#include "StartdReportStandIn.h"
#include "TempDir.h"
#include "config/HostsFile.h"
#include "thread/Event.h"

using namespace zvtest;

namespace {

const int kSteps = 1000, kMachines = 100;

// The half's addresses: 127.<net>.0.1 the negotiator, .0.2 the queue daemon, .1.x the nodes.
struct Net {
    int net;
    std::string cm() const { return "127." + std::to_string(net) + ".0.1"; }
    std::string schedd() const { return "127." + std::to_string(net) + ".0.2"; }
    std::string node(int i) const { return "127." + std::to_string(net) + ".1." + std::to_string(10 + i); }
};

// The seconds of the backfill cycles the log holds past the first skip of them.
std::vector<double> cycles(const std::string &log, size_t skip) {
    std::ifstream f(log);
    std::vector<double> out;
    const std::string key = "Do_hard_dispatching_time = ";
    size_t seen = 0;
    for (std::string l; std::getline(f, l);) {
        size_t at = l.find(key);
        if (at != std::string::npos && seen++ >= skip) out.push_back(atof(l.c_str() + at + key.size()));
    }
    return out;
}

// The negotiator's thread of the cycles: the first one named so (the threads it starts take its name).
long cycleThread(pid_t pid) {
    long best = -1;
    std::error_code ec;
    for (const auto &t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(t.path() / "comm");
        std::string comm;
        std::getline(f, comm);
        long tid = atol(t.path().filename().c_str());
        if (comm == "negotiateThread" && (best < 0 || tid < best)) best = tid;
    }
    return best;
}

// Its nanoseconds on a CPU and waiting, runnable, for one.
std::pair<long long, long long> schedstat(pid_t pid, long tid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    long long run = -1, wait = -1;
    f >> run >> wait;
    return {run, wait};
}

long rssKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(f, l);)
        if (l.rfind("VmRSS:", 0) == 0) return atol(l.c_str() + 6);
    return -1;
}

// One half: a negotiator for minutes (or rss_minutes when longer, reporting); the nodes report
// each second when reporting, else once. Writes to out a line "cycle <minute> <seconds>" for each
// backfill cycle, "sched <minute> <ns on a CPU> <ns runnable but waiting>" of the cycles' thread
// for each minute, then "rss <after 1 minute> <at the end>". The negotiator's pid goes to stderr
// (for a profiler).
int half(const std::string &bin, const std::string &munge, bool reporting, int minutes, int rss_minutes,
         const Net &net, const std::string &out) {
    TempDir tmp("zv-bench-drift");
    std::string hosts = tmp / "hosts", machines = "cm1 m2";
    {
        std::ofstream h(hosts);
        h << net.cm() << " cm1\n" << net.schedd() << " m2\n";
        for (int i = 0; i < kMachines; i++) {
            h << net.node(i) << " x" << i << "\n";
            machines += " x" + std::to_string(i);
        }
    }
    HostsFile::usePath(hosts);
    AuthSettings::setMungeSocket(munge.c_str());
    AuthSettings::setEnabled(true);
    NetRecordStream::timeout_interval = 60;
    ScheddStandIn schedd("m2", net.schedd());
    MasterStandIn master("cm1", net.cm());
    int sp = schedd.listen(0), mp = master.listen(0);
    int cp = free_port(net.cm().c_str()), colp = free_port(net.cm().c_str());
    const int span = std::max(minutes, rss_minutes);
    std::ofstream(tmp / "Zelva_admin") << "default: type = user\n  maxjobs = -1\n";
    // Silent machines stay up for the whole run: the two halves differ only in the reports.
    std::ofstream(tmp / "Zelva_config")
        << "MACHINE_LIST = " << machines << "\nCENTRAL_MANAGER_LIST = cm1\nHOSTS_FILE = " << hosts
        << "\nADMIN_FILE = " << (tmp / "Zelva_admin")
        << "\nZELVA_ADMIN = root\nNEGOTIATOR_STREAM_PORT = " << cp << "\nCOLLECTOR_STREAM_PORT = " << colp
        << "\nSCHEDD_STREAM_PORT = " << sp << "\nMASTER_STREAM_PORT = " << mp << "\nMUNGE_SOCKET = " << munge
        << "\nLOG = " << tmp.path() << "\nCOMM = " << tmp.path()
        << "\nNEGOTIATOR_LOG = " << (tmp / "NegotiatorLog")
        << "\nMACHINE_UPDATE_INTERVAL = " << (span + 5) * 60
        << "\nNEGOTIATOR_INTERVAL = 10\nSCHEDULER_TYPE = BACKFILL\nMAX_STARTERS = 4\n";
    pid_t pid = bench::startNegotiator(bin, tmp / "Zelva_config");
    fprintf(stderr, "%s negotiator: pid %d, log %s\n", reporting ? "reporting" : "silent",
            static_cast<int>(pid), (tmp / "NegotiatorLog").c_str());
    auto stop = [&] {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    };
    if (!master.peer().waitFor(67, 1, 30000)) {
        fprintf(stderr, "the negotiator did not start\n");
        stop();
        return 1;
    }
    schedd.reset(net.cm(), cp);
    if (!schedd.peer().waitFor(118, 1, 60000)) {
        fprintf(stderr, "no queue\n");
        stop();
        return 1;
    }
    // Four initiators on each machine: 400 steps run, 600 wait behind them, a top dog among them.
    std::vector<std::unique_ptr<StartdReportStandIn>> nodes;
    for (int i = 0; i < kMachines; i++) {
        nodes.push_back(std::make_unique<StartdReportStandIn>("x" + std::to_string(i), net.node(i)));
        nodes.back()->runClass("batch", 4);
        Event done;
        nodes.back()->report(net.cm(), colp, &done);
        done.wait();
    }
    std::vector<Job *> jobs;
    for (int n = 1; n <= kSteps; n++) jobs.push_back(bench::idleRootJob(n, 3600));
    Event sent;
    schedd.jobNew(jobs, net.cm(), cp, &sent);
    if (sent.wait() != 1) {
        fprintf(stderr, "the jobs were not taken\n");
        stop();
        return 1;
    }
    std::atomic<bool> done{false};
    std::thread reports([&] {
        while (!done) {
            auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            if (reporting)
                for (auto &n : nodes) n->report(net.cm(), colp);
            std::this_thread::sleep_until(next);
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    std::ofstream o(out);
    long rss_first = -1;
    size_t seen = 0;
    const long tid = cycleThread(pid);
    std::pair<long long, long long> last = schedstat(pid, tid);
    for (int m = 1; m <= span; m++) {
        std::this_thread::sleep_until(t0 + std::chrono::minutes(m));
        if (m == 1) rss_first = rssKb(pid);
        std::vector<double> c = cycles(tmp / "NegotiatorLog", seen);
        std::pair<long long, long long> now = schedstat(pid, tid);
        seen += c.size();
        if (m <= minutes) {
            for (double x : c) o << "cycle " << m << " " << x << "\n";
            o << "sched " << m << " " << now.first - last.first << " " << now.second - last.second << "\n";
        }
        last = now;
    }
    o << "rss " << rss_first << " " << rssKb(pid) << "\n";
    o.close();
    done = true;
    reports.join();
    stop();
    return 0;
}

struct Stats {
    size_t n = 0;
    double median = 0, mean = 0, trimmed = 0, min = 0, max = 0;
};

Stats stats(std::vector<double> v) {
    Stats s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    double sum = 0;
    for (double x : v) sum += x;
    s.mean = sum / static_cast<double>(v.size());
    // The mean of the middle 80%.
    size_t cut = v.size() / 10;
    sum = 0;
    for (size_t i = cut; i < v.size() - cut; i++) sum += v[i];
    s.trimmed = sum / static_cast<double>(v.size() - 2 * cut);
    return s;
}

struct Half {
    std::map<int, std::vector<double>> by_minute;
    std::map<int, std::pair<long long, long long>> sched;  // ns on a CPU, ns waiting for one
    long rss_first = -1, rss_end = -1;
};

bool readHalf(const std::string &path, Half *h) {
    std::ifstream f(path);
    for (std::string l; std::getline(f, l);) {
        std::istringstream in(l);
        std::string what;
        in >> what;
        if (what == "cycle") {
            int m = 0;
            double x = 0;
            in >> m >> x;
            h->by_minute[m].push_back(x);
        } else if (what == "sched") {
            int m = 0;
            long long run = 0, wait = 0;
            in >> m >> run >> wait;
            h->sched[m] = {run, wait};
        } else if (what == "rss") {
            in >> h->rss_first >> h->rss_end;
        }
    }
    return h->rss_end > 0;
}

pid_t spawnHalf(const char *self, const char *mode, const std::vector<std::string> &args) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv{const_cast<char *>(self), const_cast<char *>("--half"),
                                 const_cast<char *>(mode)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

int main(int argc, char **argv) {
    // A half, in its own child: --half <reporting|silent> <minutes> <rss minutes> <program> <munge
    // socket> <net> <out>.
    if (argc == 9 && std::string(argv[1]) == "--half")
        return half(argv[5], argv[6], std::string(argv[2]) == "reporting", atoi(argv[3]), atoi(argv[4]),
                    Net{atoi(argv[7])}, argv[8]);
    int minutes = argc > 1 ? atoi(argv[1]) : 10;
    int rss_minutes = argc > 2 ? atoi(argv[2]) : 60;
    std::string bin = argc > 3 ? argv[3] : std::string(ZV_BINARY_DIR) + "/bin/Zelva_negotiator";
    if (minutes < 2) minutes = 2;
    if (geteuid() != 0) {
        fprintf(stderr, "run as root: the negotiator takes the stand-ins' reports as root's\n");
        return 1;
    }
    TestMunged munged;
    if (!bench::startMunged(munged, "")) return 1;
    TempDir tmp("zv-bench-drift-out");
    const std::string m = std::to_string(minutes), r = std::to_string(rss_minutes);
    pid_t silent = spawnHalf(argv[0], "silent", {m, "0", bin, munged.socket(), "65", tmp / "silent"});
    pid_t reporting = spawnHalf(argv[0], "reporting", {m, r, bin, munged.socket(), "66", tmp / "reporting"});
    int st_silent = 0, st_reporting = 0;
    waitpid(silent, &st_silent, 0);
    waitpid(reporting, &st_reporting, 0);
    Half hs, hr;
    if (st_silent != 0 || st_reporting != 0 || !readHalf(tmp / "silent", &hs) ||
        !readHalf(tmp / "reporting", &hr)) {
        fprintf(stderr, "a half failed\n");
        return 1;
    }
    // The last minutes: the later half of the run, at most its last five minutes, at least the last.
    const int window = std::max(1, std::min(5, minutes / 2));
    // The cycles' thread's time on a CPU and runnable but waiting for one, per cycle of the minute:
    // what the cycle costs itself beside what the host's scheduler adds.
    auto perCycle = [](const Half &h, int m, bool wait) {
        auto s = h.sched.find(m);
        auto c = h.by_minute.find(m);
        if (s == h.sched.end() || c == h.by_minute.end() || c->second.empty()) return 0.0;
        return static_cast<double>(wait ? s->second.second : s->second.first) / 1e6 /
               static_cast<double>(c->second.size());
    };
    printf(
        "each minute, reporting / silent: median backfill cycle (ms), mean; the cycles' thread's ms on a CPU "
        "and ms runnable waiting for one, per cycle; cycles\n");
    for (int i = 1; i <= minutes; i++)
        printf(
            "  minute %2d: %7.3f / %7.3f  mean %7.3f / %7.3f  cpu %6.3f / %6.3f  waiting %6.3f / %6.3f  (%zu "
            "/ %zu)\n",
            i, stats(hr.by_minute[i]).median * 1000, stats(hs.by_minute[i]).median * 1000,
            stats(hr.by_minute[i]).mean * 1000, stats(hs.by_minute[i]).mean * 1000, perCycle(hr, i, false),
            perCycle(hs, i, false), perCycle(hr, i, true), perCycle(hs, i, true), hr.by_minute[i].size(),
            hs.by_minute[i].size());
    std::vector<double> lr, ls;
    for (int i = minutes - window + 1; i <= minutes; i++) {
        lr.insert(lr.end(), hr.by_minute[i].begin(), hr.by_minute[i].end());
        ls.insert(ls.end(), hs.by_minute[i].begin(), hs.by_minute[i].end());
    }
    Stats a = stats(lr), b = stats(ls);
    if (a.n == 0 || b.n == 0) {
        fprintf(stderr, "no cycles in the last %d minutes\n", window);
        return 1;
    }
    auto line = [](const char *what, const Stats &s) {
        printf("  %-9s %3zu cycles: median %.3f ms, mean %.3f, trimmed mean %.3f, min %.3f, max %.3f\n", what,
               s.n, s.median * 1000, s.mean * 1000, s.trimmed * 1000, s.min * 1000, s.max * 1000);
    };
    printf("backfill cycles of the last %d of %d minutes, side by side:\n", window, minutes);
    line("reporting", a);
    line("silent", b);
    printf("ratio reporting / silent: median %.2f (goal: at most 1.2), mean %.2f, trimmed mean %.2f\n",
           a.median / b.median, a.mean / b.mean, a.trimmed / b.trimmed);
    double cpu_r = 0, cpu_s = 0, wait_r = 0, wait_s = 0;
    for (int i = minutes - window + 1; i <= minutes; i++) {
        cpu_r += static_cast<double>(hr.sched[i].first);
        cpu_s += static_cast<double>(hs.sched[i].first);
        wait_r += static_cast<double>(hr.sched[i].second);
        wait_s += static_cast<double>(hs.sched[i].second);
    }
    printf(
        "the cycles' thread in those minutes, per cycle: on a CPU %.3f / %.3f ms (ratio %.2f), runnable "
        "waiting for a CPU %.3f / %.3f ms\n",
        cpu_r / 1e6 / static_cast<double>(a.n), cpu_s / 1e6 / static_cast<double>(b.n),
        (cpu_r / static_cast<double>(a.n)) / (cpu_s / static_cast<double>(b.n)),
        wait_r / 1e6 / static_cast<double>(a.n), wait_s / 1e6 / static_cast<double>(b.n));
    printf(
        "negotiator VmRSS after 1 minute of reports: %ld kB, after %d minutes: %ld kB, ratio %.2f (goal: at "
        "most 1.1)\n",
        hr.rss_first, std::max(minutes, rss_minutes), hr.rss_end,
        static_cast<double>(hr.rss_end) / static_cast<double>(hr.rss_first));
    return 0;
}
