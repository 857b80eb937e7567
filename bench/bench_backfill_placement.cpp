// Backfill placement over 1,000 machines on the server list: a 64-node step that the first machines
// take, beside a one-node step that only the last machine qualifies for (one whole walk of the
// list), in the same run. Prints microseconds per placement of each and their ratio (the goal: the
// 64-node placement within 2x of the whole walk).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchNegotiator.h"
#include "ClassRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/Machine.h"
#include "model/machine/ResourceAmountTime.h"
#include "sched/Accumulator.h"
#include "sched/Hard.h"
#include "thread/ZvClock.h"

namespace {

const int kMachines = 1000;
const int kNodes = 64;

cmStep *makeStep(cm *c, ClassRec *cls, int id, int nodes, const std::vector<cmMachine *> &qualified) {
    cmStep *s = dynamic_cast<cmStep *>(Step::allocate());
    s->get_ref(nullptr);
    s->_id = string::format("m0000.%d.0", id);
    s->state_code = Step::STATE_IDLE;
    s->stepVars()->wallClockLimit = 3600;
    s->user_rec = c->getUser("bench");
    s->group_rec = c->getGroup("bench");
    s->class_rec = cls;
    s->max_cluster_tasks = 0x7fffffff;
    for (int i = 0; i < nodes; i++) {
        Node *nd = Node::allocate();
        nd->minInstances = nd->maxInstances = 1;
        Task *t = Task::allocate();
        t->num_tasks = 1;
        nd->tasks->append(t);
        s->nodes->append(nd);
        nd->step(s);
        s->step_vector.push_back(std::make_unique<BitVector>(kMachines + 64, 0));
        for (cmMachine *m : qualified) s->step_vector.back()->set(m->index);
    }
    return s;
}

// Microseconds per placement over n placements (each must succeed).
double perPlacement(Hard &h, cmStep *s, int n) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        Accumulator *acc = h.schedule_step(s, 0);
        if (!acc) {
            fprintf(stderr, "step %s was not placed\n", s->id().c_str());
            _exit(1);
        }
        delete acc;
    }
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 200;
    cm *c = bench::negotiator(true);
    ResourceAmountTime::reset(static_cast<int>(ZvClock::seconds()));

    ClassRec *cls = c->getClass("bench");
    cls->free_nodes.setReal(kMachines);
    cls->free_inits.setReal(4 * kMachines);
    std::vector<cmMachine *> machines;
    ServerPath &sp = c->serverPath();
    sp.writeLock("bench");
    for (int i = 0; i < kMachines; i++) {
        cmMachine *m = bench::machine(i, cls);
        m->machineLock("bench");
        m->set_swap_space(1 << 20);
        m->set_disk(1 << 20);
        m->serverpath_machprio = 0;
        m->machineUnlock("bench");
        sp.insert(m);
        machines.push_back(m);
    }
    c->lockQueues("bench");
    cmStep *wide = makeStep(c, cls, 1, kNodes, machines);
    cmStep *last = makeStep(c, cls, 2, 1, {machines.back()});
    Hard h;
    // Warm both once, then measure them in turn.
    perPlacement(h, wide, 1);
    perPlacement(h, last, 1);
    double w = perPlacement(h, wide, rounds);
    double l = perPlacement(h, last, rounds);
    c->unlockQueues("bench");
    sp.unlock("bench");

    printf("backfill placement over %d machines, %d placements each\n", kMachines, rounds);
    printf("%d-node step:                   %.1f us per placement\n", kNodes, w);
    printf("one node, last machine only:    %.1f us per placement (one whole walk)\n", l);
    printf("ratio %d-node/whole walk:       %.2f (goal: at most 2)\n", kNodes, l > 0 ? w / l : 0.0);
    fflush(stdout);
    _exit(0);
}
