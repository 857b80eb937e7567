// The backfill cycle over a mixed queue on a fresh negotiator of its own (each run in a child
// process, so that every run starts from the same empty negotiator): the cycle that fills the
// machines, and the one after it, start the same steps on the same machines whether the walk runs
// with its lines and locks traced (every step and machine looked at under its lock, every map made
// for its own step, the classes' capacities counted per step, the preemption marks from a walk of
// the whole order) or untraced (full machines and passed-over steps without their locks, like
// steps sharing a map, the capacities counted once per pass).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ClassRec.h"
#include "NegotiatorFeed.h"
#include "Scheduler.h"
#include "SentJob.h"
#include "SerialNode.h"
#include "TestChild.h"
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
#include "model/job/NodeMachineUsage.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"
#include "thread/ZvClock.h"

namespace {

const int kMachines = 40, kJobs = 70, kStepsPerJob = 10;

// The queue's mix, chosen by the step's number: requirements some machines fail, two classes,
// one or two initiators per task, one or two instances, and one step no cluster of this size holds.
Job *mixedJob(int n) {
    static const char *const requirements[] = {"Memory >= 0", "Memory >= 2048", "Memory >= 3072",
                                               "(Machine != \"w3\") && (Machine != \"w17\")"};
    Job *job = zvtest::m2Job(n, string::format("u%d", n % 7));
    for (int i = 0; i < kStepsPerJob; i++) {
        const int k = n * kStepsPerJob + i;
        JobStep *s = static_cast<JobStep *>(Step::allocate());
        s->step_no = i;
        s->_id = string::format("m2.%d.%d", n, i);
        s->name = string::format("step%d", i);
        s->state_code = Step::STATE_IDLE;
        s->q_sysprio = (k * 37) % 101;
        s->stepVars()->class_name = k % 3 ? "small" : "large";
        s->stepVars()->requirements = requirements[(k / 3) % 4];
        s->stepVars()->wallClockLimit = 600 + (k * 131) % 7200;
        Node *nd = zvtest::serial_node();
        if (k % 7 == 0) nd->minInstances = nd->maxInstances = 2;
        UiLink<Task> *tc = nullptr;
        if (k % 5 == 0) nd->getFirstTask(tc)->num_tasks = 2;
        if (k == 333) nd->minInstances = nd->maxInstances = 4 * kMachines;
        s->nodes->append(nd);
        job->addStep(s);
    }
    return job;
}

// Each step's state and machines after each of two cycles, one line a step.
std::string cycles(bool traced, const std::string &extra) {
    char dir[] = "/tmp/zv-bfwalk-XXXXXX";
    if (!mkdtemp(dir)) return "no directory\n";
    std::string hosts = std::string(dir) + "/hosts";
    std::string list = "m2";
    {
        std::ofstream h(hosts);
        h << "127.64.0.1 m2\n";
        for (int i = 0; i < kMachines; i++) {
            h << "127.64.1." << 1 + i << " w" << i << "\n";
            list += string::format(" w%d", i).c_str();
        }
    }
    HostsFile::usePath(hosts);
    const std::string config =
        "MACHINE_LIST = " + list + "\nHOSTS_FILE = " + hosts +
        "\nNEGOTIATOR_INTERVAL = 0\nMACHPRIO = 0 - LoadAvg\nSCHEDULER_TYPE = BACKFILL\n" + extra;
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText(config.c_str(), "default: type = user\n  maxjobs = -1\n", "m2");
    ZvConfig::install(g);
    ZvClock::drive(2000000000LL * 1000000LL);
    dprintf_set_flags(0);
    FILE *sink = fopen("/dev/null", "w");
    Printer::setDefPrinter(new Printer(new PrinterToFile(sink, "null", 0),
                                       traced ? D_ALWAYS | D_NEGOTIATE | D_LOCKING : D_ALWAYS));
    cm *c = new cm();
    c->init_params();
    ZvMachine::queueFcn = &zvtest::dropOrder;
    cmMachine *schedd = dynamic_cast<cmMachine *>(Machine::get_machine("m2"));
    schedd->machineLock("test");
    schedd->set(cmMachine::SCHEDD_UP, true);
    schedd->machineUnlock("test");

    if (!zvtest::feedJobs(c, schedd, kJobs, mixedJob, "test")) return "the stream did not read back\n";

    // Machines of two to six starters, one to four GB, with two or three initiators of each class.
    ServerPath &sp = c->serverPath();
    for (int i = 0; i < kMachines; i++) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(string::format("w%d", i).c_str()));
        m->machineLock("test");
        m->max_starters = 2 + 2 * (i % 3);
        m->set_load_average((i % 5) * 0.1);
        m->set_real_memory(1024 * (1 + i % 4));
        m->set_swap_space(1 << 20);
        m->set_disk(1 << 20);
        m->get_runclass(c->getClass("small"))->max_count = 2 + i % 2;
        m->get_runclass(c->getClass("large"))->max_count = 3 - i % 2;
        m->serverpath_machprio = m->evaluateMachprio();
        m->machineUnlock("test");
        sp.writeLock("test");
        sp.insert(m);
        sp.unlock("test");
    }
    std::ostringstream o;
    for (int k = 1; k <= 2; k++) {
        {
            ConfigHold hold;
            c->getScheduler()->do_dispatching();
        }
        o << "cycle " << k << "\n";
        c->lockQueues("test");
        for (int n = 1; n <= kJobs; n++)
            for (int i = 0; i < kStepsPerJob; i++) {
                cmStep *s = c->findStep(string::format("m2.%d.%d", n, i));
                if (!s) continue;
                o << s->id().c_str() << " " << Step::stateName(s->state_code);
                UiLink<Node> *nc = nullptr;
                for (Node *nd = s->getFirstNode(nc); nd; nd = s->nodes->next(nc)) {
                    UiLink<NodeMachineUsage> *uc = nullptr;
                    for (NodeMachineUsage *u = nd->machine_usages->first(uc); u;
                         u = nd->machine_usages->next(uc))
                        o << " " << u->machine_name.c_str() << "x" << u->count;
                }
                o << "\n";
            }
        c->unlockQueues("test");
    }
    unlink(hosts.c_str());
    rmdir(dir);
    return o.str();
}

// cycles(traced) in a child process: what it wrote.
std::string inChild(bool traced, const std::string &extra) {
    zvtest::ChildOutput r = zvtest::child_output(1, [&] {
        const std::string out = cycles(traced, extra);
        return fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0) << "the child run ended with status " << r.status;
    return r.out;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

TEST(BackfillWalk, TheUntracedCyclesStartTheStepsTheTracedWalkStarts) {
    // Plain, and with the large steps planning suspensions of the small ones (every small step is
    // then one a later step may preempt, and none is passed over for want of initiators).
    for (const char *extra : {"", "PREEMPT_CLASS[large] = ENOUGH:SU { small }\n"}) {
        SCOPED_TRACE(extra);
        const std::string traced = inChild(true, extra), quick = inChild(false, extra);
        // The fixture does what the comparison needs: the first cycle fills the machines with steps
        // left waiting, and the step no machine set holds is refused.
        EXPECT_GT(count(quick, " Pending"), 100u);
        EXPECT_GT(count(quick, " Idle"), 100u);
        EXPECT_NE(quick.find("m2.33.3 Not Run"), std::string::npos);
        const std::vector<std::string> a = lines(quick), b = lines(traced);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++)
            ASSERT_EQ(a[i], b[i]) << "the first difference, at line " << i + 1;
    }
}

}  // namespace
