// The gang cycle over 256 stand-in execute machines of one CPU and two levels and 1,000 idle
// two-node steps, its matrix pushes queued to the machines, beside a hold-and-defer cycle over the
// same machines and 1,000 one-node steps, in the same run. Each scheduler runs in a child of its
// own (a fresh negotiator each), three times, alternating; each run prints its first cycle (the
// one that fills the machines and, under gang, pushes every machine's matrix) and its second (over
// the full machines, every step waiting), and the ratios, gang to hold-and-defer (the goal: within
// 10x). With "gang" or "holddefer" as the argument, one child run only (for a profile).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchNegotiator.h"
#include "ClassRec.h"
#include "Scheduler.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ConfigHold.h"
#include "fwork/OutboundTransAction.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/Credential.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/Machine.h"
#include "thread/ZvClock.h"
#include "trans/GangMatrixOut.h"

namespace {

const int kMachines = 256, kSteps = 1000, kStepsPerJob = 10;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Orders are queued here, as a machine queue holds them, and let go between cycles.
std::vector<OutboundTransAction *> queued;
int pushes = 0;
int keepOrder(ZvMachine *, const char *, int, OutboundTransAction *t, int, int) {
    t->get_ref(nullptr);
    if (dynamic_cast<DeliverGangSchedulingMatrixOut *>(t)) pushes++;
    queued.push_back(t);
    return 1;
}
void letGo() {
    for (OutboundTransAction *t : queued) t->rel_ref(nullptr);
    queued.clear();
}

// Jobs of ten steps, each of one node of the given instances (one task each) and an hour's limit.
std::vector<cmJob *> jobs(int instances) {
    std::vector<cmJob *> out;
    for (int n = 0; n < kSteps / kStepsPerJob; n++) {
        cmJob *j = dynamic_cast<cmJob *>(Job::allocate());
        j->job_no = n + 1;
        j->schedd_host = "m0000";
        Credential *cr = Credential::allocate();
        cr->uname = string::format("u%d", n % 20);
        j->setCredential(cr);
        for (int i = 0; i < kStepsPerJob; i++) {
            JobStep *s = static_cast<JobStep *>(Step::allocate());
            s->step_no = i;
            s->_id = string::format("m0000.%d.%d", n + 1, i);
            s->name = string::format("s%d", i);
            s->state_code = Step::STATE_IDLE;
            s->q_sysprio = (n * 7 + i) % 100;
            s->stepVars()->class_name = "bench";
            s->stepVars()->wallClockLimit = 3600;
            Node *nd = Node::allocate();
            nd->minInstances = nd->maxInstances = instances;
            nd->requirements = "(Memory >= 0)";
            Task *t = Task::allocate();
            t->num_tasks = 1;
            nd->tasks->append(t);
            s->nodes->append(nd);
            j->addStep(s);
        }
        j->get_ref(nullptr);
        j->received_new = true;
        out.push_back(j);
    }
    return out;
}

// One child run: prints "first cycle: X" and "second cycle: Y".
int run(bool gang) {
    cm *c = bench::negotiator(true, gang ? "SCHEDULER_TYPE = GANG\n" : "");
    ZvMachine::queueFcn = &keepOrder;
    ClassRec *cls = c->getClass("bench");
    cmMachine *schedd = dynamic_cast<cmMachine *>(Machine::get_machine("m0000"));
    schedd->machineLock("bench");
    schedd->set(cmMachine::SCHEDD_UP, true);
    schedd->machineUnlock("bench");
    ServerPath &sp = c->serverPath();
    for (int i = 0; i < kMachines; i++) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(string::format("x%03d", i).c_str()));
        m->machineLock("bench");
        // As a machine that reported one CPU, two starters and no running step.
        m->set_cpus(1);
        m->max_starters = 2;
        m->get_runclass(cls)->max_count = 2;
        m->set_real_memory(4096);
        m->set_load_average((i % 10) * 0.1);
        m->machine_mode("general");
        m->set(cmMachine::NOT_VERIFIED, false);
        if (gang) m->set_gang_row();
        m->machineUnlock("bench");
        sp.writeLock("bench");
        sp.insert(m);
        sp.unlock("bench");
    }
    std::vector<cmJob *> list = jobs(gang ? 2 : 1);
    c->lockQueues("bench");
    c->process_received_steps(list, schedd);
    c->unlockQueues("bench");
    ZvClock::advance_ms(1000);

    auto cycle = [&] {
        // The negotiator's thread runs its cycle holding the configuration in force, as here.
        ConfigHold hold;
        auto a = std::chrono::steady_clock::now();
        c->getScheduler()->do_dispatching();
        return seconds(a, std::chrono::steady_clock::now());
    };
    double first = cycle();
    int started = 0;
    for (int n = 1; n <= kSteps / kStepsPerJob; n++)
        for (int i = 0; i < kStepsPerJob; i++) {
            cmStep *s = c->findStep(string::format("m0000.%d.%d", n, i));
            started += s && s->state_code == Step::STATE_PENDING;
        }
    int first_pushes = pushes;
    letGo();
    ZvClock::advance_ms(1000);
    double second = cycle();
    letGo();
    std::printf("%s: %d steps started, %d matrix pushes queued; first cycle: %.6f s second cycle: %.6f s\n",
                gang ? "gang" : "hold-and-defer", started, first_pushes, first, second);
    std::fflush(stdout);
    _exit(0);
}

// Runs this program with the mode; the seconds of its two cycles.
bool child(const char *mode, double &first, double &second) {
    // The negotiator's log lines go nowhere.
    std::string out = bench::runSelf("bench_gang_cycle", mode, true);
    std::fputs(out.c_str(), stdout);
    size_t a = out.find("first cycle: "), b = out.find("second cycle: ");
    if (a == std::string::npos || b == std::string::npos) return false;
    first = std::atof(out.c_str() + a + 13);
    second = std::atof(out.c_str() + b + 14);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "gang" || mode == "holddefer") return run(mode == "gang");
    std::printf(
        "gang cycle: %d machines (1 CPU, 2 levels), %d two-node steps; hold-and-defer: the same "
        "machines, %d one-node steps\n",
        kMachines, kSteps, kSteps);
    double best_first = -1, best_second = -1;
    for (int k = 1; k <= 3; k++) {
        double g1, g2, h1, h2;
        if (!child("gang", g1, g2) || !child("holddefer", h1, h2)) {
            std::fprintf(stderr, "a child run failed\n");
            return 1;
        }
        double r1 = h1 > 0 ? g1 / h1 : -1, r2 = h2 > 0 ? g2 / h2 : -1;
        std::printf("run %d: ratio gang to hold-and-defer, first cycle %.2f, second cycle %.2f\n", k, r1, r2);
        if (best_first < 0 || r1 < best_first) best_first = r1;
        if (best_second < 0 || r2 < best_second) best_second = r2;
    }
    std::printf("best ratio of three: first cycle %.2f, second cycle %.2f (goal: within 10)\n", best_first,
                best_second);
    return 0;
}
