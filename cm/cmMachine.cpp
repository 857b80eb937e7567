#include "cmMachine.h"

#include "ClassRec.h"
#include "LockOrder.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "model/machine/Machine.h"

cmMachine::cmMachine() : machine_lock(1, 0) { set_startd_state("Down"); }

cmMachine::~cmMachine() {
    for (auto &e : runclasspath) delete e.second;
}

cmMachine *cmMachine::find(const char *name) {
    ZvMachine *m = Machine::find_machine(name);
    return dynamic_cast<cmMachine *>(m);
}

void cmMachine::machineLock(const char *who) {
    dprintfx(D_LOCKING, 0, "%s: Requesting lock for machine %s.\n", who, name().c_str());
    LockOrder::acquire(LockOrder::MACHINE, who);
    machine_lock.p();
    dprintfx(D_LOCKING, 0, "%s: Acquired lock for machine %s.\n", who, name().c_str());
}

void cmMachine::machineReadLock(const char *who) {
    dprintfx(D_LOCKING, 0, "%s: Requesting lock for machine %s.\n", who, name().c_str());
    LockOrder::acquire(LockOrder::MACHINE, who);
    machine_lock.pr();
    dprintfx(D_LOCKING, 0, "%s: Acquired lock for machine %s.\n", who, name().c_str());
}

void cmMachine::machineUnlock(const char *who) {
    dprintfx(D_LOCKING, 0, "%s: Released lock for machine %s.\n", who, name().c_str());
    machine_lock.v();
    LockOrder::release(LockOrder::MACHINE);
}

RunClassRec *cmMachine::get_runclass(ClassRec *c) {
    auto it = runclasspath.find(c->name().c_str());
    if (it != runclasspath.end()) return it->second;
    RunClassRec *r = new RunClassRec(c);
    runclasspath.emplace(c->name().c_str(), r);
    return r;
}

RunClassRec *cmMachine::find_runclass(const std::string &n) {
    auto it = runclasspath.find(n);
    return it == runclasspath.end() ? nullptr : it->second;
}

int cmMachine::freeInitiators(const std::string &class_name) {
    RunClassRec *r = find_runclass(class_name);
    return r ? r->max_count - r->count.real() : 0;
}

void cmMachine::set_initiators() {}
void cmMachine::check_initiators() {}
int cmMachine::update_from_context(int changed) { return changed; }
bool cmMachine::check_state_avail() { return false; }
bool cmMachine::check_server_avail() { return false; }
void cmMachine::update_serverpath() {}
void cmMachine::adjust_loadavg(int) {}
float cmMachine::evaluateMachprio() { return NO_MACHPRIO; }
void cmMachine::do_update_serverpath() {}
