// The answer time of a job-number request (30) to a running job queue daemon while a make-reservation
// request (123) waits on a central manager that does not answer, behind a re-read of the
// configuration (SIGHUP), beside the same with no make request, in one run. The goal: within 1.2
// times. Root only; runs its own munged and central manager stand-in.
// Usage: bench_make_wait [requests per run]
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "model/request/ZvMakeReservationParms.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

using namespace zvtest;

namespace {

// The median answer time of n job-number requests, in milliseconds.
double number_ms(const std::string &addr, int port, const std::string &from, int n) {
    std::vector<double> t;
    for (int i = 0; i < n; i++) {
        auto a = std::chrono::steady_clock::now();
        JobSubmitter s(addr, port);
        s.setSourceAddress(from);
        string host;
        int number = -1;
        if (s.getJobId(host, number) != 0 || number < 0) return -1;
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int requests = argc > 1 ? atoi(argv[1]) : 200;
    if (geteuid() != 0) {
        fprintf(stderr, "bench_make_wait: run as root\n");
        return 1;
    }
    TestMunged munged;
    if (!bench::startMunged(munged, "bench_make_wait: ")) return 1;
    TempDir tmp("zv-bench-makewait");
    std::string sa = "127.19.0.2", ca = "127.19.0.3", ua = "127.19.0.4";
    TestNegotiator cm("zcm", ca);
    // The make request's order is read and never answered.
    cm.leg(123, "MakeReservation", TestPeer::fields("e"), TestPeer::noAnswer());
    int np = cm.listen(0), cp = cm.listen(0);
    int sp = 21605 + getpid() % 1000;
    mkdir((tmp / "spool").c_str(), 0700);
    std::ofstream(tmp / "hosts") << sa << " zs1\n" << ca << " zcm\n" << ua << " zsub\n";
    std::ofstream(tmp / "Zelva_config")
        << "MACHINE_LIST = zs1 zcm zsub\nCENTRAL_MANAGER_LIST = zcm\nHOSTS_FILE = " << (tmp / "hosts")
        << "\nMUNGE_SOCKET = " << munged.socket() << "\nNEGOTIATOR_STREAM_PORT = " << np
        << "\nCOLLECTOR_STREAM_PORT = " << cp << "\nSCHEDD_STREAM_PORT = " << sp
        << "\nSCHEDD_STATUS_PORT = " << sp + 1 << "\nSPOOL = " << (tmp / "spool") << "\nACCT = A_OFF\n";
    ZvConfig::load((tmp / "Zelva_config").c_str());
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/Zelva_schedd";
    pid_t child = bench::startSchedd(bin, tmp / "Zelva_config");
    if (!cm.waitFor(22)) {
        fprintf(stderr, "bench_make_wait: the daemon did not start\n");
        kill(child, SIGKILL);
        return 1;
    }
    double plain = number_ms(sa, sp, ua, requests);
    std::atomic<bool> answered{false};
    std::thread maker([&] {
        ZvMakeReservationParms *p = ZvMakeReservationParms::allocate();
        p->start_time = 2000000000;
        p->duration = 600;
        p->reserve_by = 4;
        p->number_of_nodes = 1;
        ClientExchange x(123, ZV_KIND_SCHEDD);
        x.setSourceAddress(ua);
        x.setReadTimeout(120);
        int rc = x.connect(sa, sp);
        if (!rc) rc = x.sendRequest(p);
        zv_release_element(p);
        int code = 0;
        if (!rc) rc = x.beginAnswer();
        if (!rc) x.endAnswer(x.stream()->route(code));
        answered = true;
    });
    if (!cm.waitFor(123)) {
        fprintf(stderr, "bench_make_wait: the make request did not reach the central manager\n");
        kill(child, SIGKILL);
        maker.join();
        return 1;
    }
    kill(child, SIGHUP);
    double waiting = number_ms(sa, sp, ua, requests);
    bool still = !answered.load();
    printf("%-56s %8.3f ms\n", "30 answer, median, no make request", plain);
    printf("%-56s %8.3f ms  (%.2f times)%s\n", "30 answer, median, a 123 waiting behind a SIGHUP", waiting,
           plain > 0 ? waiting / plain : 0.0, still ? "" : "  (the 123 ended during the run)");
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    maker.join();
    return 0;
}
