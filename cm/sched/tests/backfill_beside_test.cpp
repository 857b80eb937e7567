// The backfill cycle around a many-node top dog, on a fresh negotiator of its own in a child
// process: sixteen machines of one initiator each, a running step on eight of them, and a top dog
// that needs ten. The top dog takes the running step's machines at its start, so the steps that fit
// on the six it leaves start beside it, however the machines are ordered when it is planned (the
// running step's machines last on the server list, once their load was raised) and whether the
// running step was started in the same cycle or an earlier one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "NegotiatorFeed.h"
#include "Scheduler.h"
#include "SentJob.h"
#include "TestChild.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ConfigGeneration.h"
#include "config/ConfigHold.h"
#include "config/HostsFile.h"
#include "config/ZvConfig.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/Machine.h"
#include "thread/ZvClock.h"

namespace {

const int kMachines = 16;

// Job n of the layout: its nodes (one task each) and its wall-clock limit in minutes.
struct Shape {
    int nodes, minutes;
};
const Shape kJobs[] = {{8, 60},  {10, 60}, {12, 60}, {14, 60}, {16, 60}, {6, 121},
                       {4, 179}, {4, 239}, {2, 239}, {2, 299}, {2, 59}};
const int kJobCount = sizeof(kJobs) / sizeof(kJobs[0]);

Job *parallelJob(int n, int state = Step::STATE_IDLE) {
    const Shape &sh = kJobs[n - 1];
    Job *job = zvtest::m2Job(n, "bfbu");
    JobStep *s = static_cast<JobStep *>(Step::allocate());
    s->step_no = 0;
    s->_id = string::format("m2.%d.0", n);
    s->name = "step0";
    s->state_code = state;
    s->step_mode = Step::PARALLEL;
    s->q_sysprio = 100;
    s->stepVars()->class_name = "No_Class";
    s->stepVars()->requirements = "Memory >= 0";
    s->stepVars()->wallClockLimit = sh.minutes * 60;
    Node *nd = Node::allocate();
    nd->minInstances = nd->maxInstances = sh.nodes;
    Task *t = Task::allocate();
    t->num_tasks = 1;
    t->parallelType = Task::PARALLEL;
    nd->tasks->append(t);
    s->nodes->append(nd);
    job->addStep(s);
    return job;
}

// The jobs whose step was started, as "1 6 11".
std::string started(cm *c) {
    std::string out;
    c->lockQueues("test");
    for (int n = 1; n <= kJobCount; n++) {
        cmStep *s = c->findStep(string::format("m2.%d.0", n));
        if (!s || (s->state_code != Step::STATE_PENDING && s->state_code != Step::STATE_STARTING &&
                   s->state_code != Step::STATE_RUNNING))
            continue;
        if (!out.empty()) out += " ";
        out += std::to_string(n);
    }
    c->unlockQueues("test");
    return out;
}

// One round: first is how many jobs the job queue daemon sends before the first cycle (the others
// follow it), shift orders the machines by the loads their nodes report. The started sets after
// the cycles, then after job 6 is removed and a cycle more.
std::string cycles(int first, int shift, const std::string &extra) {
    char dir[] = "/tmp/zv-bfbeside-XXXXXX";
    if (!mkdtemp(dir)) return "no directory\n";
    std::string hosts = std::string(dir) + "/hosts";
    std::string list = "m2";
    {
        std::ofstream h(hosts);
        h << "127.65.0.1 m2\n";
        for (int i = 1; i <= kMachines; i++) {
            h << "127.65.1." << i << " n" << (i < 10 ? "0" : "") << i << "\n";
            list += string::format(" n%02d", i).c_str();
        }
    }
    HostsFile::usePath(hosts);
    const std::string config = "MACHINE_LIST = " + list + "\nHOSTS_FILE = " + hosts +
                               "\nNEGOTIATOR_INTERVAL = 0\nSCHEDULER_TYPE = BACKFILL\n" + extra;
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText(config.c_str(), "default: type = user\n  maxjobs = -1\n", "m2");
    ZvConfig::install(g);
    ZvClock::drive(2000000000LL * 1000000LL);
    dprintf_set_flags(0);
    FILE *sink = fopen("/dev/null", "w");
    Printer::setDefPrinter(new Printer(new PrinterToFile(sink, "null", 0), D_ALWAYS));
    cm *c = new cm();
    c->init_params();
    ZvMachine::queueFcn = &zvtest::dropOrder;
    cmMachine *schedd = dynamic_cast<cmMachine *>(Machine::get_machine("m2"));
    schedd->machineLock("test");
    schedd->set(cmMachine::SCHEDD_UP, true);
    schedd->machineUnlock("test");

    ServerPath &sp = c->serverPath();
    for (int i = 1; i <= kMachines; i++) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(string::format("n%02d", i).c_str()));
        m->machineLock("test");
        m->max_starters = 1;
        // Distinct loads (2 * shift + 1 and 16 have no common factor): each round its own order.
        m->set_load_average(((i * (2 * shift + 1)) % kMachines) * 0.01);
        m->old_loadavg = static_cast<float>(m->load_average());
        m->set_real_memory(1024);
        m->set_swap_space(1 << 20);
        m->set_disk(1 << 20);
        m->get_runclass(c->getClass("No_Class"))->max_count = 1;
        m->serverpath_machprio = m->evaluateMachprio();
        m->machineUnlock("test");
        sp.writeLock("test");
        sp.insert(m);
        sp.unlock("test");
    }
    std::ostringstream o;
    auto cycle = [&] {
        ConfigHold hold;
        c->getScheduler()->do_dispatching();
    };
    auto feed = [&](int from, int count, int state) {
        return zvtest::feedJobs(
            c, schedd, count, [&](int n) { return parallelJob(from + n - 1, state); }, "test");
    };
    if (!feed(1, first, Step::STATE_IDLE)) return "the stream did not read back\n";
    if (first < kJobCount) {
        cycle();
        if (!feed(first + 1, kJobCount - first, Step::STATE_IDLE)) return "the stream did not read back\n";
    }
    cycle();
    o << started(c) << "\n";
    // The job queue daemon tells job 6 removed.
    if (!feed(6, 1, Step::STATE_REMOVED)) return "the stream did not read back\n";
    cycle();
    o << started(c) << "\n";
    unlink(hosts.c_str());
    rmdir(dir);
    return o.str();
}

std::string inChild(int first, int shift, const std::string &extra = "") {
    zvtest::ChildOutput r = zvtest::child_output(1, [&] {
        const std::string out = cycles(first, shift, extra);
        return fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0) << "the child run ended with status " << r.status;
    return r.out;
}

// Job 1 runs on eight machines for an hour; job 2 (ten nodes) is the top dog at its end. Beside it
// start job 6 (six nodes, two hours) and job 11 (ends before the top dog's start); once job 6 is
// removed, jobs 7 and 9 take its six machines. Ten rounds: all jobs in the first cycle or job 1
// alone before the others, the machines in another order each round.
TEST(BackfillBeside, StepsThatFitBesideAManyNodeTopDogStartInEveryRound) {
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int first = round % 2 ? 1 : kJobCount;
        EXPECT_EQ(inChild(first, round), "1 6 11\n1 7 9 11\n");
    }
    // A MACHPRIO that never changes: the machines in name order throughout.
    EXPECT_EQ(inChild(1, 0, "MACHPRIO = 0\n"), "1 6 11\n1 7 9 11\n");
}

}  // namespace
