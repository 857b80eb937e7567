// The answer time of a node's status report (63) to a running job queue daemon, while a query
// client (31) that never reads holds an answer of 1,000 jobs, beside the same without it, in one
// run. The goal: within 1.2 times.
// Root only (the daemon's peers must be root); runs its own munged, central manager and node
// stand-ins. Usage: bench_stalled_query [reports per run]
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemons.h"
#include "StalledJobQuery.h"
#include "StartdStandIn.h"
#include "TempDir.h"
#include "TestMunged.h"
#include "TestNegotiator.h"
#include "api/JobSubmitter.h"
#include "config/ZvConfig.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/request/QueryParms.h"
#include "security/AuthSettings.h"
#include "thread/Event.h"

using namespace zvtest;

namespace {

// Submits a job of one step from address from and returns its number, or -1 if either exchange
// fails. The number has to come first, because the job is built around it. The local reference to
// the job is dropped whether or not the send worked.
int submit(const std::string &addr, int port, const std::string &from, const std::string &exe,
           const std::string &comment) {
    JobSubmitter s(addr, port);
    s.setSourceAddress(from);
    string host;
    int number = -1;
    if (s.getJobId(host, number) != 0) return -1;
    Job *j = bench::oneStepJob(number, comment);
    int a = -1, b = -1;
    int r = s.sendJob(j, {exe}, a, b);
    j->rel_ref(nullptr);
    return r == 0 ? number : -1;
}

// The median answer time of n reports, in milliseconds.
double report_ms(StartdStandIn &node, const std::string &id, int dispatch, const std::string &addr, int port,
                 int n) {
    std::vector<double> t;
    for (int i = 0; i < n; i++) {
        auto a = std::chrono::steady_clock::now();
        if (node.sendStatus(id, dispatch, Status::RUNNING, addr, port) != 1) return -1;
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int reports = argc > 1 ? atoi(argv[1]) : 200;
    if (geteuid() != 0) {
        fprintf(stderr, "bench_stalled_query: run as root\n");
        return 1;
    }
    TestMunged munged;
    if (!bench::startMunged(munged, "bench_stalled_query: ")) return 1;
    TempDir tmp("zv-bench-stalled");
    // Each role gets its own loopback address, since the hosts file below ties one machine name to
    // each; submissions leave from ua and so come from zsub.
    std::string sa = "127.18.0.2", ca = "127.18.0.3", ua = "127.18.0.4", xa = "127.18.0.5";
    TestNegotiator cm("zcm", ca);
    int np = cm.listen(0), cp = cm.listen(0);
    // The process id spreads concurrent runs over different ports. For pid 4321, sp is 20926, the
    // status port 20927 and the node's port 20928.
    int sp = 20605 + getpid() % 1000, xp = sp + 2;
    StartdStandIn node("zx1", xa);
    if (node.listen(xp) != xp) {
        fprintf(stderr, "bench_stalled_query: the node port is taken\n");
        return 1;
    }
    mkdir((tmp / "spool").c_str(), 0700);
    std::ofstream(tmp / "hosts") << sa << " zs1\n" << ca << " zcm\n" << ua << " zsub\n" << xa << " zx1\n";
    std::ofstream(tmp / "Zelva_config")
        << "MACHINE_LIST = zs1 zcm zsub zx1\nCENTRAL_MANAGER_LIST = zcm\nHOSTS_FILE = " << (tmp / "hosts")
        << "\nMUNGE_SOCKET = " << munged.socket() << "\nNEGOTIATOR_STREAM_PORT = " << np
        << "\nCOLLECTOR_STREAM_PORT = " << cp << "\nSCHEDD_STREAM_PORT = " << sp
        << "\nSCHEDD_STATUS_PORT = " << sp + 1 << "\nSTARTD_STREAM_PORT = " << xp
        << "\nSPOOL = " << (tmp / "spool") << "\nACCT = A_OFF\n";
    ZvConfig::load((tmp / "Zelva_config").c_str());
    std::string exe = tmp / "exe";
    std::ofstream(exe) << std::string(64, 'e');
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/Zelva_schedd";
    pid_t child = bench::startSchedd(bin, tmp / "Zelva_config");
    if (!cm.waitFor(22)) {
        fprintf(stderr, "bench_stalled_query: the daemon did not start\n");
        kill(child, SIGKILL);
        return 1;
    }
    // One running step, reported on; 1,000 jobs whose answer outgrows the socket buffers.
    int first = submit(sa, sp, ua, exe, "");
    std::string id = "zs1." + std::to_string(first) + ".0";
    // The placement and every later status report carry this same dispatch value.
    const int dispatch = 1700002000;
    Step *p = TestNegotiator::placement({"zx1"}, dispatch);
    // The && chain stops at the first failure, so no start is sent when the submission returned
    // -1; the placement is released either way.
    bool started = first > 0 && cm.sendJobStart(id, p, sa, sp) == 1 && node.waitFor(3);
    p->rel_ref(nullptr);
    started = started && node.sendStatus(id, dispatch, Status::READY, sa, sp) == 1;
    // 1,000 comments of 8,000 bytes make at least 8 MB of job data.
    std::string comment(8000, 'c');
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&] {
            for (int i = 0; i < 250; i++) submit(sa, sp, ua, exe, comment);
        });
    for (auto &t : ts) t.join();
    if (!started) {
        fprintf(stderr, "bench_stalled_query: the step did not start\n");
        kill(child, SIGKILL);
        return 1;
    }
    // Measured after the 1,000 jobs are queued, so both runs meet the same queue and differ only
    // by the stalled query.
    double plain = report_ms(node, id, dispatch, sa, sp, reports);
    // Declared before client so that it is destroyed after it; the query keeps a pointer to it.
    Event go;
    TestPeer client("zsub", ua);
    client.send(new StalledJobQuery(&go), sa, sp);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the answer fills the buffers
    double stalled = report_ms(node, id, dispatch, sa, sp, reports);
    // Posted only after the second run, as the query must stay stalled throughout the measurement.
    go.do_post(1);
    printf("%-48s %8.3f ms\n", "63 answer, median, no query", plain);
    // A failed plain run is -1, and the ratio then prints as 0.00. With 0.5 ms plain and 0.6 ms
    // stalled it prints 1.20, just at the goal.
    printf("%-48s %8.3f ms  (%.2f times)\n", "63 answer, median, a stalled query of 1,000 jobs", stalled,
           plain > 0 ? stalled / plain : 0.0);
    kill(child, SIGTERM);
    // Waits for the daemon to exit before the spool directory and munged it uses go out of scope.
    waitpid(child, nullptr, 0);
    return 0;
}
