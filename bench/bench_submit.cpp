// Submissions acknowledged per second by a running job queue daemon, from 1 and from 8 parallel
// submitters, beside the fdatasync rate of the daemon's spool directory measured in the same run.
// Each submission is what the submit command sends: one authenticated connection carrying the
// request for a job number and then the job with its executable; with "two" on the command line
// it is also timed as two connections, one per request.
// Root only (the daemon's peers must be root); runs its own munged and central manager stand-in.
// Usage: bench_submit [seconds per run] [two]
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemons.h"
#include "TempDir.h"
#include "TestMunged.h"
#include "TestNegotiator.h"
#include "api/ClientExchange.h"
#include "api/JobSubmitter.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "security/AuthSettings.h"
#include "stream/RouteWord.h"

using namespace zvtest;

namespace {

double fdatasync_rate(const std::string &dir, double seconds) {
    std::string name = dir + "/bench_sync";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    std::string rec(4096, 'x');
    int n = 0;
    auto t = std::chrono::steady_clock::now();
    double s = 0;
    while ((s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count()) < seconds) {
        if (write(fd, rec.data(), rec.size()) < 0 || fdatasync(fd) != 0) break;
        n++;
    }
    close(fd);
    unlink(name.c_str());
    return n / s;
}

// One submission on one connection; true once both answers were 1.
bool submit_once(const std::string &addr, int port, const std::string &from, const std::string &exe) {
    ClientExchange x(30, ZV_KIND_SCHEDD);
    x.setSourceAddress(from);
    if (x.connect(addr, port) != 0) return false;
    string host;
    int number = -1;
    if (x.beginRequest(30) != 0 || !JobSubmitter::exchangeJobId(*x.stream(), host, number) || number < 0)
        return false;
    Job *j = bench::oneStepJob(number);
    int a = -1, b = -1;
    bool ok = x.beginRequest(34) == 0 &&
              JobSubmitter::exchangeJob(*x.stream(), j, {exe}, a, b, std::string()) && a == 1 && b == 1;
    j->rel_ref(nullptr);
    return ok;
}

// The same on two connections, one per request.
bool submit_twice(const std::string &addr, int port, const std::string &from, const std::string &exe) {
    JobSubmitter s(addr, port);
    s.setSourceAddress(from);
    string host;
    int number = -1;
    if (s.getJobId(host, number) != 0) return false;
    Job *j = bench::oneStepJob(number);
    int a = -1, b = -1;
    bool ok = s.sendJob(j, {exe}, a, b) == 0;
    j->rel_ref(nullptr);
    return ok;
}

double submit_rate(const std::string &addr, int port, const std::string &from, const std::string &exe,
                   int threads, double seconds, bool two) {
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < threads; i++)
        ts.emplace_back([&] {
            while (!stop)
                if (two ? submit_twice(addr, port, from, exe) : submit_once(addr, port, from, exe)) done++;
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &x : ts) x.join();
    return done / std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 5;
    bool two = argc > 2 && strcmp(argv[2], "two") == 0;
    if (geteuid() != 0) {
        fprintf(stderr, "bench_submit: run as root\n");
        return 1;
    }
    TestMunged munged;
    if (!bench::startMunged(munged, "bench_submit: ")) return 1;
    TempDir tmp("zv-bench-submit");
    std::string sa = "127.17.0.2", ca = "127.17.0.3", ua = "127.17.0.4";
    TestNegotiator cm("zcm", ca);
    int np = cm.listen(0), cp = cm.listen(0);
    int sp = 19605 + getpid() % 1000;
    mkdir((tmp / "spool").c_str(), 0700);
    std::ofstream(tmp / "hosts") << sa << " zs1\n" << ca << " zcm\n" << ua << " zsub\n";
    std::ofstream(tmp / "Zelva_config")
        << "MACHINE_LIST = zs1 zcm zsub\nCENTRAL_MANAGER_LIST = zcm\nHOSTS_FILE = " << (tmp / "hosts")
        << "\nMUNGE_SOCKET = " << munged.socket() << "\nNEGOTIATOR_STREAM_PORT = " << np
        << "\nCOLLECTOR_STREAM_PORT = " << cp << "\nSCHEDD_STREAM_PORT = " << sp
        << "\nSCHEDD_STATUS_PORT = " << sp + 1 << "\nSPOOL = " << (tmp / "spool") << "\n";
    ZvConfig::load((tmp / "Zelva_config").c_str());
    std::string exe = tmp / "exe";
    std::ofstream(exe) << std::string(4096, 'e');
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/Zelva_schedd";
    pid_t child = bench::startSchedd(bin, tmp / "Zelva_config");
    if (!cm.waitFor(22)) {
        fprintf(stderr, "bench_submit: the daemon did not start\n");
        kill(child, SIGKILL);
        return 1;
    }
    double sync = fdatasync_rate(tmp / "spool", seconds);
    double one = submit_rate(sa, sp, ua, exe, 1, seconds, false);
    double eight = submit_rate(sa, sp, ua, exe, 8, seconds, false);
    printf("%-34s %10.1f /s\n", "fdatasync of the spool", sync);
    printf("%-34s %10.1f /s\n", "accepted, 1 submitter", one);
    printf("%-34s %10.1f /s  (%.2f of fdatasync)\n", "accepted, 8 submitters", eight, eight / sync);
    if (two) {
        double one2 = submit_rate(sa, sp, ua, exe, 1, seconds, true);
        double eight2 = submit_rate(sa, sp, ua, exe, 8, seconds, true);
        printf("%-34s %10.1f /s\n", "two connections, 1 submitter", one2);
        printf("%-34s %10.1f /s  (%.2f of fdatasync)\n", "two connections, 8 submitters", eight2,
               eight2 / sync);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return 0;
}
