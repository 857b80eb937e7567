// A real negotiator under backfill with 100 stand-in execute nodes and 1,000 idle steps: whether
// its cycles and its memory stay as they were while the nodes report every second. Two runs of the
// negotiator, each the same minutes long: in one the nodes report each second throughout, in the
// other they report once and then fall silent. Prints the mean backfill cycle of each run's last
// minute and their ratio (goal: at most 1.2), then, continuing the reporting run, VmRSS after the
// reports of the first minute beside after the longer span (goal: at most 1.1). A plain program:
// run it by hand as root, it is never a test.
//   bench_report_drift [minutes of the two runs, 10] [minutes of the memory span, 60]
//                      [<negotiator program>]
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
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
const char *kCm = "127.65.0.1", *kSchedd = "127.65.0.2";

std::string nodeAddr(int i) { return "127.65.1." + std::to_string(10 + i); }

// Every backfill cycle's seconds the log holds, in order.
std::vector<double> cycles(const std::string &log) {
    std::ifstream f(log);
    std::vector<double> out;
    const std::string key = "Do_hard_dispatching_time = ";
    for (std::string l; std::getline(f, l);) {
        size_t at = l.find(key);
        if (at != std::string::npos) out.push_back(atof(l.c_str() + at + key.size()));
    }
    return out;
}

long rssKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(f, l);)
        if (l.rfind("VmRSS:", 0) == 0) return atol(l.c_str() + 6);
    return -1;
}

struct Run {
    double cycle = -1;  // mean of the last minute's cycles
    long rss_first = -1, rss_end = -1;
};

// One negotiator for minutes; the nodes report each second when reporting, else once. With
// rss_minutes, the run goes on (reporting) that long and VmRSS is read after the first minute and
// at its end.
bool run(const std::string &bin, const std::string &munge, bool reporting, int minutes, int rss_minutes,
         Run *r) {
    TempDir tmp("zv-bench-drift");
    std::string hosts = tmp / "hosts", machines = "cm1 m2";
    {
        std::ofstream h(hosts);
        h << kCm << " cm1\n" << kSchedd << " m2\n";
        for (int i = 0; i < kMachines; i++) {
            h << nodeAddr(i) << " x" << i << "\n";
            machines += " x" + std::to_string(i);
        }
    }
    HostsFile::usePath(hosts);
    ScheddStandIn schedd("m2", kSchedd);
    MasterStandIn master("cm1", kCm);
    int sp = schedd.listen(0), mp = master.listen(0);
    int cp = free_port(kCm), colp = free_port(kCm);
    const int span = std::max(minutes, rss_minutes);
    std::ofstream(tmp / "Zelva_admin") << "default: type = user\n  maxjobs = -1\n";
    // Silent machines stay up for the whole run: the two runs differ only in the reports.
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
    auto stop = [&] {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    };
    if (!master.peer().waitFor(67, 1, 30000)) {
        fprintf(stderr, "the negotiator did not start\n");
        stop();
        return false;
    }
    schedd.reset(kCm, cp);
    if (!schedd.peer().waitFor(118, 1, 60000)) {
        fprintf(stderr, "no queue\n");
        stop();
        return false;
    }
    // Four initiators on each machine: 400 steps run, 600 wait behind them, a top dog among them.
    std::vector<std::unique_ptr<StartdReportStandIn>> nodes;
    for (int i = 0; i < kMachines; i++) {
        nodes.push_back(std::make_unique<StartdReportStandIn>("x" + std::to_string(i), nodeAddr(i)));
        nodes.back()->runClass("batch", 4);
        Event done;
        nodes.back()->report(kCm, colp, &done);
        done.wait();
    }
    std::vector<Job *> jobs;
    for (int n = 1; n <= kSteps; n++) jobs.push_back(bench::idleRootJob(n, 3600));
    Event sent;
    schedd.jobNew(jobs, kCm, cp, &sent);
    if (sent.wait() != 1) {
        fprintf(stderr, "the jobs were not taken\n");
        stop();
        return false;
    }
    std::atomic<bool> done{false};
    std::thread reports([&] {
        while (!done) {
            auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            if (reporting)
                for (auto &n : nodes) n->report(kCm, colp);
            std::this_thread::sleep_until(next);
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    auto at = [&](int m) { std::this_thread::sleep_until(t0 + std::chrono::minutes(m)); };
    at(1);
    r->rss_first = rssKb(pid);
    at(minutes - 1);
    size_t before = cycles(tmp / "NegotiatorLog").size();
    at(minutes);
    std::vector<double> c = cycles(tmp / "NegotiatorLog");
    double sum = 0;
    for (size_t i = before; i < c.size(); i++) sum += c[i];
    if (c.size() > before) r->cycle = sum / static_cast<double>(c.size() - before);
    if (rss_minutes > minutes) at(rss_minutes);
    r->rss_end = rssKb(pid);
    done = true;
    reports.join();
    stop();
    return r->cycle > 0;
}

}  // namespace

int main(int argc, char **argv) {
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
    NetRecordStream::timeout_interval = 60;
    Run muted, reported;
    if (!run(bin, munged.socket(), false, minutes, 0, &muted) ||
        !run(bin, munged.socket(), true, minutes, rss_minutes, &reported))
        return 1;
    printf(
        "backfill cycle in the last of %d minutes, nodes reporting each second: %.4f s, nodes silent: "
        "%.4f s, ratio %.2f (goal: at most 1.2)\n",
        minutes, reported.cycle, muted.cycle, reported.cycle / muted.cycle);
    printf(
        "negotiator VmRSS after 1 minute of reports: %ld kB, after %d minutes: %ld kB, ratio %.2f (goal: at "
        "most 1.1)\n",
        reported.rss_first, std::max(minutes, rss_minutes), reported.rss_end,
        static_cast<double>(reported.rss_end) / static_cast<double>(reported.rss_first));
    return 0;
}
