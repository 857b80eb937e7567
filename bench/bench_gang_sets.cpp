// The gang cycle's set work on 1,000 stand-in machines in 1, 10 and 100 disjoint sets (the reset of
// the sets, the machine pass that counts every machine into its set, the end-of-cycle
// reorganisation), beside a hold-and-defer cycle with no step on the same machines, in the same
// run. Prints the time per cycle of each and the ratio (the goal: 100 sets within 3x).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ClassRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "config/ConfigGeneration.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "gang/Gang.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/machine/Machine.h"
#include "sched/HoldandDefer.h"
#include "thread/ZvClock.h"

namespace {

const int kMachines = 1000;

bool noLookup(const char *, string &, Vector<string> &) { return false; }

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One cycle's set work, as the gang cycle does it.
void setWork(Gang *g, const std::vector<cmMachine *> &machines) {
    g->lockSets("bench");
    g->init_disjsets();
    for (cmMachine *m : machines) {
        m->machineLock("bench");
        if (Gdisjset *s = g->setOf(m->index)) {
            g->dequeue(s);
            s->set_node_update(m, true);
            g->enqueue(s);
        } else {
            g->do_disjoint_add_node(m);
        }
        m->machineUnlock("bench");
    }
    g->reorganize_disjoint_sets();
    g->unlockSets("bench");
}

}  // namespace

int main(int argc, char **argv) {
    const int kCycles = argc > 1 ? atoi(argv[1]) : 50;
    Machine::resolveHost = &noLookup;
    ConfigGeneration *gen = new ConfigGeneration();
    gen->loadText("MACHINE_LIST = m0000\nNEGOTIATOR_INTERVAL = 0\n", "default: type = user\n  maxjobs = -1\n",
                  "m0000");
    ZvConfig::install(gen);
    cm *c = new cm();
    c->init_params();
    ZvClock::drive(2000000000LL * 1000000LL);
    ClassRec *cls = c->getClass("bench");
    std::vector<cmMachine *> machines;
    ServerPath &sp = c->serverPath();
    for (int i = 0; i < kMachines; i++) {
        char name[16];
        snprintf(name, sizeof name, "m%04d", i);
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(name));
        m->machineLock("bench");
        m->set_cpus(2);
        m->max_starters = 4;
        m->get_runclass(cls)->max_count = 4;
        m->machine_mode("general");
        m->set_gang_row();
        m->machineUnlock("bench");
        sp.writeLock("bench");
        sp.insert(m);
        sp.unlock("bench");
        machines.push_back(m);
    }

    // The hold-and-defer cycle with nothing waiting, on the same machines.
    auto h0 = std::chrono::steady_clock::now();
    for (int k = 0; k < kCycles; k++) c->getScheduler()->do_dispatching();
    auto h1 = std::chrono::steady_clock::now();
    double hd = seconds(h0, h1) / kCycles;
    printf("gang set work: %d machines, %d cycles each\n", kMachines, kCycles);
    printf("hold-and-defer cycle, no step:   %.6f s\n", hd);

    for (int sets : {1, 10, 100}) {
        Gang *g = new Gang(32);
        c->setScheduler(g);
        g->scheduler_init();
        ZvConfig::this_cluster->gang_node_subset_size = kMachines / sets;
        // The first reorganisation forms the sets; the cycles then find them the right size.
        setWork(g, machines);
        setWork(g, machines);
        int formed = static_cast<int>(g->sets().size());
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kCycles; k++) setWork(g, machines);
        auto t1 = std::chrono::steady_clock::now();
        double per = seconds(t0, t1) / kCycles;
        printf("%3d sets (%3d formed):            %.6f s   ratio to hold-and-defer %.2f\n", sets, formed, per,
               hd > 0 ? per / hd : 0.0);
    }
    fflush(stdout);
    _exit(0);
}
