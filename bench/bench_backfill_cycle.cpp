// The backfill cycle in one process, as the negotiator runs it, each case in a child run of this
// program (a fresh negotiator each):
// - "wait N": 16 machines of four starters filled by the first cycle, then the cycle over N
//   waiting steps (the one every later cycle resembles: a top dog, no free initiator), its best of
//   five and its time per waiting step;
// - "fill": the first cycle over 1,024 empty machines of four starters and 50,000 waiting steps,
//   the one that fills them.
// The steps come as a job queue daemon sends them: ten per job, fifty users, two classes, a
// wall-clock limit each. Without an argument, every case in turn. Prints seconds; asserts nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchNegotiator.h"
#include "ClassRec.h"
#include "NegotiatorFeed.h"
#include "Scheduler.h"
#include "SerialNode.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ConfigGeneration.h"
#include "config/ConfigHold.h"
#include "config/HostsFile.h"
#include "config/ZvConfig.h"
#include "fwork/OutboundTransAction.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/core/Element.h"
#include "model/job/Credential.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"
#include "thread/ZvClock.h"

namespace {

const int kStepsPerJob = 10;

Job *makeJob(int n) {
    return bench::idleJob(n, kStepsPerJob, [n](JobStep *s, int i) {
        s->stepVars()->wallClockLimit = 3600 + (n * 13 + i) % 600;
        s->nodes->append(zvtest::serial_node());
    });
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One child case: the negotiator with machines and steps, its cycles timed.
int runCase(int machines, int steps, bool fill_only, int rounds = 5) {
    char dir[] = "/tmp/zv-bench-bfcycle-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string hosts = std::string(dir) + "/hosts";
    std::string list = "m2";
    {
        std::ofstream h(hosts);
        h << "127.63.0.1 m2\n";
        for (int i = 0; i < machines; i++) {
            h << "127.63." << 1 + i / 250 << "." << 1 + i % 250 << " x" << i << "\n";
            list += string::format(" x%d", i).c_str();
        }
    }
    HostsFile::usePath(hosts);
    const std::string config_text = "MACHINE_LIST = " + list + "\nHOSTS_FILE = " + hosts +
                                    "\nNEGOTIATOR_INTERVAL = 0\nMACHPRIO = 0 - LoadAvg\nSCHEDULER_TYPE = "
                                    "BACKFILL\n";
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText(config_text.c_str(), "default: type = user\n  maxjobs = -1\n", "m2");
    ZvConfig::install(g);
    dprintf_set_flags(0);
    // Logged as a running negotiator logs (its lines go to standard error, /dev/null in a child).
    Printer::setDefPrinter(new Printer(new PrinterToFile(stderr, "stderr", 0), D_ALWAYS));
    cm *c = new cm();
    c->init_params();
    ZvMachine::queueFcn = &zvtest::dropOrder;
    cmMachine *schedd = dynamic_cast<cmMachine *>(Machine::get_machine("m2"));
    schedd->machineLock("bench");
    schedd->set(cmMachine::SCHEDD_UP, true);
    schedd->machineUnlock("bench");

    if (!zvtest::feedJobs(c, schedd, (steps + kStepsPerJob - 1) / kStepsPerJob, makeJob, "bench")) {
        std::fprintf(stderr, "the generated stream did not read back\n");
        return 1;
    }

    ServerPath &sp = c->serverPath();
    for (int i = 0; i < machines; i++) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(string::format("x%d", i).c_str()));
        m->machineLock("bench");
        m->max_starters = 4;
        m->set_load_average((i % 10) * 0.1);
        m->set_real_memory(4096);
        m->set_swap_space(1 << 20);
        m->set_disk(1 << 20);
        for (const char *cls : {"small", "large"}) m->get_runclass(c->getClass(cls))->max_count = 2;
        m->serverpath_machprio = m->evaluateMachprio();
        m->machineUnlock("bench");
        sp.writeLock("bench");
        sp.insert(m);
        sp.unlock("bench");
    }
    auto cycle = [&] {
        ConfigHold hold;
        auto a = std::chrono::steady_clock::now();
        c->getScheduler()->do_dispatching();
        return seconds(a, std::chrono::steady_clock::now());
    };
    auto waiting = [&] {
        c->lockQueues("bench");
        size_t n = c->countIn(cm::GLOBAL_WAIT_QUEUE);
        c->unlockQueues("bench");
        return static_cast<int>(n);
    };
    double first = cycle();
    int left = waiting();
    if (fill_only) {
        std::printf("fill: %d machines, %d steps: first cycle %.3f s, %d started\n", machines, steps, first,
                    steps - left);
    } else {
        double best = -1;
        for (int k = 0; k < rounds; k++) {
            double t = cycle();
            if (best < 0 || t < best) best = t;
        }
        std::printf("wait: %d machines, %d waiting: cycle %.5f s, %.2f us per waiting step\n", machines, left,
                    best, left > 0 ? best * 1e6 / left : 0.0);
    }
    std::fflush(stdout);
    unlink(hosts.c_str());
    rmdir(dir);
    _exit(0);
}

}  // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // A second argument: the cycles measured (the best of them printed), for a profile.
    if (mode.rfind("wait", 0) == 0)
        return runCase(16, atoi(mode.c_str() + 4) + 64, false, argc > 2 ? std::max(1, atoi(argv[2])) : 5);
    if (mode == "fill") return runCase(1024, 50000, true);
    for (const char *m : {"wait1000", "wait10000", "wait50000", "fill"}) {
        std::string out = bench::runSelf("bench_backfill_cycle", m, true);
        std::fputs(out.empty() ? "(the case did not run)\n" : out.c_str(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
