// Start requests (84) per second to the real negotiator under the API scheduler, over 1,000 idle
// steps and 100 machines, each request an authenticated connection of its own as the outside
// scheduler's zv_start_step makes it; beside it, the authenticated round trips per second of
// bench_transactions run in the same go (the goal: at least half of those). A plain program: run
// it by hand as root, it is never a test.
//   bench_ext_start [<negotiator program>]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchDaemons.h"
#include "FreePort.h"
#include "ScheddStandIn.h"
#include "SerialNode.h"
#include "StartdReportStandIn.h"
#include "TempDir.h"
#include "config/HostsFile.h"
#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "model/request/StartParms.h"
#include "thread/Event.h"

using namespace zvtest;

namespace {

const int kSteps = 1000, kMachines = 100;
const char *kCm = "127.64.0.1", *kSchedd = "127.64.0.2";

// The host part runs from 10 to 109 for 100 machines. An index above 245 would pass 255 and no
// longer give an IPv4 address.
std::string nodeAddr(int i) { return "127.64.1." + std::to_string(10 + i); }

// One start request and its answer, on a connection of its own.
class Start : public OutboundTransAction {
public:
    explicit Start(StartParms *p) : OutboundTransAction(84, SOCKET_STREAM), p_(p) { routeCodes(1, 3); }
    int do_command() override {
        stream_->encode();
        Element *e = p_;
        if (!stream_->route(e) || !stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        // Only a reply read to the end of its record reaches answer. A failed exchange leaves it
        // at -99, which main's test for 0 does not count as accepted.
        int a = -99;
        if (!stream_->route(a) || !stream_->skiprecord()) return status_ = 0;
        answer = a;
        return status_ = 1;
    }
    int reInit(int) override { return 0; }
    int answer = -99;

private:
    // Borrowed, not released here: main lets the parameters go after the action, so they stay
    // valid for the whole exchange.
    StartParms *p_;
};

// The "TCP + credential" round trips per second bench_transactions prints; -1 when it did not run.
double transactionRoundTrips(const std::string &bin) {
    std::string cmd = bin + " 2>/dev/null";
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    char line[512];
    double rt = -1;
    while (fgets(line, sizeof line, f)) {
        std::string l = line;
        size_t at = l.find("one connection per order");
        // The searched phrase is 24 characters long, so atof starts right behind it and skips the
        // blanks before the figure. The rt < 0 test keeps the first match when later lines repeat
        // the phrase.
        if (at != std::string::npos && rt < 0) rt = atof(l.c_str() + at + 24);
    }
    pclose(f);
    return rt;
}

}  // namespace

int main(int argc, char **argv) {
    std::string bindir = std::string(ZV_BINARY_DIR) + "/bin";
    // The argument replaces the negotiator alone; bench_transactions is still taken from the
    // build's own bin directory.
    std::string bin = argc > 1 ? argv[1] : bindir + "/Zelva_negotiator";
    if (geteuid() != 0) {
        fprintf(stderr, "run as root: the start request is an administrator's\n");
        return 1;
    }
    TestMunged munged;
    if (!bench::startMunged(munged, "")) return 1;
    NetRecordStream::timeout_interval = 60;
    TempDir tmp("zv-bench-ext");
    std::string hosts = tmp / "hosts", machines = "cm1 m2";
    {
        // The inner block closes the stream, so the whole hosts file is on disk before usePath is
        // given its name.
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
    std::ofstream(tmp / "Zelva_admin") << "default: type = user\n  maxjobs = -1\n";
    std::ofstream(tmp / "Zelva_config")
        << "MACHINE_LIST = " << machines << "\nCENTRAL_MANAGER_LIST = cm1\nHOSTS_FILE = " << hosts
        << "\nADMIN_FILE = " << (tmp / "Zelva_admin")
        << "\nZELVA_ADMIN = root\nNEGOTIATOR_STREAM_PORT = " << cp << "\nCOLLECTOR_STREAM_PORT = " << colp
        << "\nSCHEDD_STREAM_PORT = " << sp << "\nMASTER_STREAM_PORT = " << mp
        << "\nMUNGE_SOCKET = " << munged.socket() << "\nLOG = " << tmp.path() << "\nCOMM = " << tmp.path()
        << "\nNEGOTIATOR_LOG = " << (tmp / "NegotiatorLog")
        << "\nNEGOTIATOR_INTERVAL = 0\nSCHEDULER_TYPE = 2\nNEGOTIATOR_DEBUG = D_FULLDEBUG\n";
    pid_t pid = bench::startNegotiator(bin, tmp / "Zelva_config");
    // For failures once the negotiator runs: it stops and reaps the child before main returns, so
    // no daemon outlives the benchmark.
    auto fail = [&](const char *why) {
        fprintf(stderr, "%s\n", why);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 1;
    };
    if (!master.peer().waitFor(67, 1, 30000)) return fail("the negotiator did not start");
    schedd.reset(kCm, cp);
    if (!schedd.peer().waitFor(118, 1, 60000)) return fail("no queue");
    // Ten initiators on each machine: room for every step.
    std::vector<std::unique_ptr<StartdReportStandIn>> nodes;
    for (int i = 0; i < kMachines; i++) {
        nodes.push_back(std::make_unique<StartdReportStandIn>("x" + std::to_string(i), nodeAddr(i)));
        nodes.back()->runClass("batch", 10);
        // One event per report, waited for before the next machine reports, so the event outlives
        // its use and the reports go out one at a time.
        Event done;
        nodes.back()->report(kCm, colp, &done);
        done.wait();
    }
    // Every machine on the server list before the clock starts.
    auto known = [&] {
        // The log is read from its start on each call, and a log not there yet counts as 0. The
        // trailing x in the phrase leaves out cm1 and m2, so 100 matches are needed from the
        // execute machines.
        std::ifstream f(tmp / "NegotiatorLog");
        std::string l;
        int n = 0;
        while (std::getline(f, l)) n += l.find("set machine rescan in machine x") != std::string::npos;
        return n >= kMachines;
    };
    // Up to 600 pauses of 0.1 s, about a minute; the check after the loop decides whether the wait
    // succeeded.
    for (int k = 0; k < 600 && !known(); k++) usleep(100000);
    if (!known()) return fail("the machines were not all known");
    std::vector<Job *> jobs;
    for (int n = 1; n <= kSteps; n++) jobs.push_back(bench::idleRootJob(n));
    Event sent;
    schedd.jobNew(jobs, kCm, cp, &sent);
    if (sent.wait() != 1) return fail("the jobs were not taken");

    MachineQueue *q = new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(kCm), cp);
    // The loop below reads the answer straight after enQueue, so the exchange has to be finished
    // when that call returns.
    q->setSynchronous(true);
    // Requests leave from the address that the hosts file gives to m2, the machine named in the
    // step ids.
    q->setSourceAddress(kSchedd);
    int ok = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int n = 1; n <= kSteps; n++) {
        StartParms *p = StartParms::allocate();
        p->step_id = string::format("m2.%d.0", n);
        // 37 and 100 share no factor, so each run of 100 steps visits each machine once: n = 1, 2,
        // 3 give x37, x74, x11. Over 1,000 steps that is exactly ten per machine, matching its ten
        // initiators. A machine count divisible by 37 would pile the steps on a few machines.
        p->machines.insert(string::format("x%d", (n * 37) % kMachines));
        Start *s = new Start(p);
        // This reference keeps the action alive after the queue is done with it, so that its
        // answer can still be read.
        s->get_ref(nullptr);
        q->enQueue(s, nullptr);
        ok += s->answer == 0;
        s->rel_ref(nullptr);
        zv_release_element(p);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    q->rel_ref(nullptr);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (ok != kSteps) fprintf(stderr, "only %d of %d starts were accepted\n", ok, kSteps);
    double starts = kSteps / secs;
    // Run only after the negotiator has been reaped, so the two measurements do not compete for
    // the processor.
    double rt = transactionRoundTrips(bindir + "/bench_transactions");
    printf("start requests (%d idle steps, %d machines): %.0f per second\n", kSteps, kMachines, starts);
    printf("authenticated round trips of bench_transactions: %.0f per second\n", rt);
    // A missing or zero round-trip figure prints -1.00 instead of dividing by it; 3,000 starts
    // against 5,000 round trips would print 0.60. The exit status depends on the accepted starts,
    // not on this ratio.
    printf("ratio: %.2f (goal: at least 0.50)\n", rt > 0 ? starts / rt : -1.0);
    return ok == kSteps ? 0 : 1;
}
