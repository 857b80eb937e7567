// Whole-process run: a negotiator takes a send-all answer of 10,000 jobs of 10 steps from the job
// queue daemon stand-in. Prints jobs per second (reset to the enabled queue) and the negotiator's
// resident memory per step.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchDaemons.h"
#include "ScheddStandIn.h"
#include "SentJob.h"
#include "SerialNode.h"
#include "TempDir.h"
#include "TestMunged.h"
#include "config/HostsFile.h"
#include "fwork/MachineQueue.h"
#include "model/job/Credential.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "security/AuthSettings.h"

using namespace zvtest;

namespace {

// The kernel gives this figure in kB. The prefix "VmRSS:" is six characters long, and stol skips
// the blanks after it and stops at the unit, so "VmRSS:   5120 kB" yields 5120. A process that has
// gone, or a status file with no such line, yields -1.
long rssKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Steps count from 0 while main numbers the jobs from 1, so the fourth step of job 7 is m2.7.3.
// Every step is idle, of class batch, and has one serial node of its own.
Job *makeJob(int n, int steps) {
    // Odd job numbers belong to ann and even ones to bob, so the load has two owners.
    Job *job = zvtest::m2Job(n, string(n % 2 ? "ann" : "bob"));
    for (int i = 0; i < steps; i++) {
        JobStep *s = static_cast<JobStep *>(Step::allocate());
        s->step_no = i;
        s->_id = string::format("m2.%d.%d", n, i);
        s->name = string::format("step%d", i);
        s->state_code = Step::STATE_IDLE;
        s->stepVars()->class_name = "batch";
        s->nodes->append(zvtest::serial_node());
        job->addStep(s);
    }
    return job;
}

}  // namespace

int main(int argc, char **argv) {
    int jobs = argc > 1 ? atoi(argv[1]) : 10000;
    int steps = argc > 2 ? atoi(argv[2]) : 10;
    TestMunged munged;
    if (!bench::startMunged(munged, "")) return 1;
    NetRecordStream::timeout_interval = 600;
    TempDir tmp("zv-bench-cm");
    std::string hosts = tmp / "hosts";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before its path is handed on.
    std::ofstream(hosts) << "127.62.0.1 cm1\n127.62.0.2 m2\n";
    HostsFile::usePath(hosts);
    ScheddStandIn schedd("m2", "127.62.0.2");
    MasterStandIn master("cm1", "127.62.0.1");
    int sp = schedd.listen(0), mp = master.listen(0);
    int cp = sp + 1, colp = sp + 2;  // near the stand-in's own free port; good enough for a run by hand
    std::ofstream(tmp / "Zelva_admin") << "default: type = user\n  maxjobs = -1\n";
    std::ofstream(tmp / "Zelva_config")
        << "MACHINE_LIST = cm1 m2\nCENTRAL_MANAGER_LIST = cm1\nHOSTS_FILE = " << hosts
        << "\nADMIN_FILE = " << (tmp / "Zelva_admin") << "\nNEGOTIATOR_STREAM_PORT = " << cp
        << "\nCOLLECTOR_STREAM_PORT = " << colp << "\nSCHEDD_STREAM_PORT = " << sp
        << "\nMASTER_STREAM_PORT = " << mp << "\nMUNGE_SOCKET = " << munged.socket()
        << "\nLOG = " << tmp.path() << "\nCOMM = " << tmp.path()
        << "\nNEGOTIATOR_LOG = " << (tmp / "NegotiatorLog") << "\nNEGOTIATOR_INTERVAL = 0\n";
    fprintf(stderr, "building %d jobs of %d steps\n", jobs, steps);
    // All jobs are built before the negotiator starts, so building them is not part of the
    // measured time.
    for (int n = 1; n <= jobs; n++) schedd.hold(makeJob(n, steps));
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/Zelva_negotiator";
    pid_t pid = bench::startNegotiator(bin, tmp / "Zelva_config");
    if (!master.peer().waitFor(67, 1, 30000)) {
        fprintf(stderr, "the negotiator did not start\n");
        kill(pid, SIGTERM);
        return 1;
    }
    long before = rssKb(pid);
    auto t0 = std::chrono::steady_clock::now();
    schedd.reset("127.62.0.1", cp);
    bool ok = schedd.peer().waitFor(118, 1, 3600 * 1000);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Read while the process still runs, as its status has no resident size after it exits.
    long after = rssKb(pid);
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    // Tested only after the child has been stopped and reaped, so a timeout leaves no negotiator
    // behind.
    if (!ok) {
        fprintf(stderr, "no enabled queue after the send-all\n");
        return 1;
    }
    // Widened before multiplying, so the product is not computed in int.
    long total = static_cast<long>(jobs) * steps;
    printf("send-all of %d jobs x %d steps: %.2f s, %.0f jobs/s, %.0f steps/s\n", jobs, steps, secs,
           jobs / secs, total / secs);
    printf("negotiator resident memory: %ld kB before, %ld kB after, %.0f bytes per step\n", before, after,
           (after - before) * 1024.0 / total);
    return 0;
}
