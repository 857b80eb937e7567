// The planners' machine maps over 10,000 waiting steps and 1,000 machines: the full build of every
// step's maps, then, after one machine's change is announced, the rebuild of every step's maps, in
// the same run. Prints both times and their ratio (the goal: the rebuild at most 1 % of the full
// build).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchNegotiator.h"
#include "ClassRec.h"
#include "GroupRec.h"
#include "UserRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/Machine.h"
#include "sched/Hard.h"
#include "thread/ZvClock.h"

namespace {

const int kMachines = 1000;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char **argv) {
    // The step count may be given (for a profile); 10,000 by default.
    const int kSteps = argc > 1 ? atoi(argv[1]) : 10000;
    cm *c = bench::negotiator();

    c->lockQueues("bench");
    ClassRec *cls = c->getClass("bench");
    std::vector<cmMachine *> machines;
    for (int i = 0; i < kMachines; i++) machines.push_back(bench::machine(i, cls));
    std::vector<cmStep *> steps;
    for (int i = 0; i < kSteps; i++) {
        cmStep *s = dynamic_cast<cmStep *>(Step::allocate());
        s->get_ref(nullptr);
        s->_id = string::format("m0000.%d.0", i);
        s->state_code = Step::STATE_IDLE;
        s->stepVars()->wallClockLimit = 3600;
        s->user_rec = c->getUser("bench");
        s->group_rec = c->getGroup("bench");
        s->class_rec = cls;
        Node *nd = Node::allocate();
        nd->minInstances = nd->maxInstances = 1 + i % 4;
        // A requirement every machine decides, parsed once per step and call.
        nd->requirements = "(Memory >= 0)";
        Task *t = Task::allocate();
        t->num_tasks = 1 + i % 2;
        nd->tasks->append(t);
        s->nodes->append(nd);
        nd->step(s);
        steps.push_back(s);
    }
    Hard h;
    int M = c->machineCount();
    ZvClock::advance_ms(10000);

    auto t0 = std::chrono::steady_clock::now();
    for (cmStep *s : steps) h.create_vector_map(s, machines, M);
    auto t1 = std::chrono::steady_clock::now();
    int bits = 0;
    for (cmMachine *m : machines) bits += steps[0]->step_vector[0]->test(m->index);

    ZvClock::advance_ms(10000);
    cmMachine *changed = machines[kMachines / 2];
    changed->machineLock("bench");
    changed->find_runclass("bench")->max_count = 0;
    h.inform_changes(changed);
    changed->machineUnlock("bench");
    ZvClock::advance_ms(1000);
    auto t2 = std::chrono::steady_clock::now();
    for (cmStep *s : steps) h.create_vector_map(s, machines, M);
    auto t3 = std::chrono::steady_clock::now();
    int after = 0;
    for (cmMachine *m : machines) after += steps[0]->step_vector[0]->test(m->index);
    c->unlockQueues("bench");

    double full = seconds(t0, t1), rebuild = seconds(t2, t3);
    printf("machine maps: %d steps, %d machines (%d bits set per map, %d after the change)\n", kSteps,
           kMachines, bits, after);
    printf("full build:                       %.3f s\n", full);
    printf("rebuild after one machine change: %.4f s\n", rebuild);
    printf("ratio rebuild/full:               %.2f %%\n", full > 0 ? 100.0 * rebuild / full : 0.0);
    fflush(stdout);
    _exit(0);
}
