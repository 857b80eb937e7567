/*
 * Keeps the negotiator's view of one machine: its initiators per class, its working load average,
 * its priority and its place on the server list. A report is turned into run-class records by
 * set_initiators, checked against the counted steps by check_initiators and weighed by
 * update_from_context. update_serverpath then decides whether the machine belongs on the list and
 * leaves the move to a thread running do_update_serverpath. The two share the SERVERPATH_CHANGE
 * flag and the pair machprio and serverpath_machprio, which together describe a move still to be
 * made. Most of this state is guarded by the machine's lock, and the update thread takes the
 * server path's lock before it.
 */
#include "cmMachine.h"

#include "ClassRec.h"
#include "Scheduler.h"
#include "cm.h"
#include "cmStep.h"
#include "config/ContextVariables.h"
#include "config/Expr.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "log/zvexcept.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "machine/cmCpuManager.h"
#include "machine/cmMcmManager.h"
#include "model/machine/Machine.h"
#include "model/machine/NodeSchedule.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "thread/LockOrder.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"
#include "util/MadeOnce.h"

cmMachine::cmMachine() : machine_lock(1, 0) {
    // The negotiator's allocators must be registered before allocate() is called below, or the
    // managers would not be of the kinds that cmCpus() and cmMcms() cast to.
    CpuManager::registerAlloc(&cmCpuManager::allocCpuMgr);
    McmManager::registerAlloc(&cmMcmManager::allocMcmMgr);
    cpuManager(CpuManager::allocate());
    mcmManager(McmManager::allocate());
    set_startd_state("Down");
    exclusive_use.setMaximumBound(1);
}

void cmMachine::cmInit(const string &name) {
    const SimpleVector<ZvAdapter *> &as = adapters();
    dprintfx(D_FULLDEBUG, 0, "Machine Number index is %d, adapter list size is %d\n", index, as.size());
    for (int i = 0; i < as.size(); i++)
        dprintfx(D_FULLDEBUG, 0, "The adapter \"%s\" is in machine %s with type %s and isCurrent = %d\n",
                 as[i]->adapterName().c_str(), name.c_str(), as[i]->networkType().c_str(),
                 as[i]->isCurrent() ? 1 : 0);
    if (cm::thecm)
        if (Scheduler *s = cm::thecm->getScheduler()) s->addMachine(index, this);
}

// Only the registry's records are numbered: every decoded report makes a scratch record, and a
// number for each would grow the table and every step's machine map without end.
void cmMachine::registered() {
    // The test on index keeps a repeated call from taking a second number for the same record.
    if (index < 0 && cm::thecm) index = cm::thecm->addToMachineTable(this);
}

cmMachine::~cmMachine() {
    // The table slot is cleared first so that the machine table does not keep a pointer to a
    // destroyed record. A scratch record still has index -1 and has no slot to clear.
    if (index >= 0 && cm::thecm) cm::thecm->clearMachineSlot(index, this);
    for (auto &e : runclasspath) delete e.second;
    if (node_schedule) node_schedule->rel_ref(nullptr);
}

cmMachine *cmMachine::find(const char *name) {
    ZvMachine *m = Machine::find_machine(name);
    // The cast gives null both for an unknown name and for a registered machine that is not a
    // negotiator machine, so callers have one case to test.
    return dynamic_cast<cmMachine *>(m);
}

std::vector<cmMachine *> cmMachine::currentList() {
    SimpleVector<ZvMachine *> all;
    Machine::machineList(all);
    std::vector<cmMachine *> current;
    for (int i = 0; i < all.size(); i++) {
        cmMachine *m = dynamic_cast<cmMachine *>(all[i]);
        if (m && m->isCurrent()) current.push_back(m);
    }
    return current;
}

// Machine locks are taken per machine and step in every cycle: their trace lines cost a call
// only when the flag is on.
void cmMachine::machineLock(const char *who) {
    // The flag is read once, so the request and the acquired line are printed together or not at
    // all, even if tracing is switched meanwhile.
    bool trace = dprintf_flag_is_set(D_LOCKING);
    if (trace) dprintfx(D_LOCKING, 0, "%s: Requesting lock for machine %s.\n", who, name().c_str());
    LockOrder::acquire(LockOrder::MACHINE, who);
    machine_lock.p();
    // The writer is stored before written_ is raised, because lockedByMe() reads them in the
    // opposite order: a thread that sees written_ true must not find the previous writer's id,
    // which could be its own.
    writer_ = pthread_self();
    written_ = true;
    if (trace) dprintfx(D_LOCKING, 0, "%s: Acquired lock for machine %s.\n", who, name().c_str());
}

void cmMachine::machineReadLock(const char *who) {
    bool trace = dprintf_flag_is_set(D_LOCKING);
    if (trace) dprintfx(D_LOCKING, 0, "%s: Requesting lock for machine %s.\n", who, name().c_str());
    LockOrder::acquire(LockOrder::MACHINE, who);
    // A reader leaves writer_ and written_ alone, so lockedByMe() stays false for it and set()
    // reports a flag change made under a read lock when checking is on.
    machine_lock.pr();
    if (trace) dprintfx(D_LOCKING, 0, "%s: Acquired lock for machine %s.\n", who, name().c_str());
}

void cmMachine::machineUnlock(const char *who) {
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s: Released lock for machine %s.\n", who, name().c_str());
    // One unlock serves both modes; lockedByMe() tells a writer from a reader. The mark is dropped
    // before v(), since afterwards it may already belong to the next writer.
    if (lockedByMe()) written_ = false;
    machine_lock.v();
    LockOrder::release(LockOrder::MACHINE);
}

bool cmMachine::lockedByMe() const { return written_ && pthread_equal(writer_.load(), pthread_self()); }

void cmMachine::set(unsigned int f, bool on) {
    if (LockOrder::checking() && !lockedByMe()) LockOrder::unheld("cm_flags", name().c_str());
    // This is a separate read and write of the atomic, so two callers without the lock could lose
    // each other's bits. The atomic type serves the readers that take no lock. Here f may combine
    // several flags.
    cm_flags = on ? (cm_flags | f) : (cm_flags & ~f);
}

int cmMachine::check_schedd() {
    const char *who = "int cmMachine::check_schedd()";
    machineLock(who);
    int up = scheddUp() ? 1 : 0;
    if (!up) {
        set(SENDALL_ACTIVE, false);
        // With the daemon down no answer to the verification is awaited, so the marks must not
        // outlive the exchange that set them.
        for (cmStep *s : schedd_steps) s->cm_flags &= ~cmStep::VERIFY;
    }
    machineUnlock(who);
    return up;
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
    // May go below zero: with max_count 2 and 3 counted uses the answer is -1. A class without a
    // record gives 0.
    return r ? r->max_count - r->count.real() : 0;
}

// ---------------------------------------------------------------- initiators

void cmMachine::set_initiators() {
    dprintfx(D_MACHINE, 0, "Updating initiators for %s\n", name().c_str());
    // All limits are zeroed first, so a class that the new policy no longer names ends at 0 and
    // can be dropped below.
    for (auto &e : runclasspath) e.second->max_count = 0;
    ZvRunpolicy *rp = currentRunpolicy();
    int n = rp ? rp->runclassCount() : 0;
    for (int i = 0; i < n; i++) {
        ZvRunclass *rc = rp->runclass(i);
        auto known = rc ? report_classes.find(rc->name().c_str()) : report_classes.end();
        if (known == report_classes.end()) continue;
        RunClassRec *r = get_runclass(known->second);
        r->max_count = rc->drained() ? 0 : rc->starters();
        // The clamp covers a limit lowered under running work: 4 starters with 6 in use give 0
        // free, not -2.
        r->free_count = std::max(0, r->max_count - rc->inUse());
        r->run_stamp = 0;
        r->defer_stamp = 0;
        dprintfx(D_MACHINE, 0, "machine %s,  class %s, count = %i\n", name().c_str(), rc->name().c_str(),
                 r->max_count);
    }
    for (auto it = runclasspath.begin(); it != runclasspath.end();) {
        RunClassRec *r = it->second;
        // A record with a zero limit is kept while it still has counted uses, so the steps running
        // in a withdrawn or drained class can still be accounted for. Erasing hands back the next
        // iterator, which is why the loop header does not advance.
        if (r->max_count == 0 && r->count.real() == 0 && r->use_count == 0) {
            // Cleared before the delete, or cur_run_class would point at freed memory.
            if (cur_run_class == r) cur_run_class = nullptr;
            delete r;
            it = runclasspath.erase(it);
        } else {
            ++it;
        }
    }
    int total = 0;
    for (auto &e : runclasspath) {
        total += e.second->max_count;
        dprintfx(D_MACHINE, 0, "\t\tclass %s   max=%d   count=%d\n", e.first.c_str(), e.second->max_count,
                 e.second->count.real());
    }
    int limit = rp ? rp->max_starters() : 0;
    // The policy's limit can only lower the sum: classes of 4 and 6 with a limit of 8 give 8,
    // while a limit of 12 or a negative one leaves 10.
    if (rp && limit >= 0 && limit < total) total = limit;
    max_starters = total;
    dprintfx(D_MACHINE, 0, "Max starters is %d\n", max_starters);
    if (cm::thecm && cm::thecm->getScheduler() && cm::thecm->getScheduler()->kind() == Scheduler::GANG)
        set_gang_row();
}

void cmMachine::check_initiators() {
    int in_use = 0, counted = 0;
    bool ok = true;
    ZvRunpolicy *rp = currentRunpolicy();
    int n = rp ? rp->runclassCount() : 0;
    for (int i = 0; i < n; i++) {
        ZvRunclass *rc = rp->runclass(i);
        auto known = rc ? report_classes.find(rc->name().c_str()) : report_classes.end();
        if (known == report_classes.end()) continue;
        RunClassRec *r = get_runclass(known->second);
        dprintfx(D_MACHINE, 0, "cmMachine::check_initiators: class %s, max_count=%d,starter_inuse=%d\n",
                 rc->name().c_str(), r->max_count, rc->inUse());
        in_use += rc->inUse();
        counted += r->count.real();
        if (rc->drained()) r->max_count = 0;
        // Free starters as the node reports them: a limit of 4 with 3 in use gives 1, and a
        // drained class gives 0.
        r->free_count = r->max_count > 0 && r->max_count > rc->inUse() ? r->max_count - rc->inUse() : 0;
        dprintfx(D_MACHINE, 0, "\t\tclass %s   max=%d count=%d avail=%d\n", rc->name().c_str(), r->max_count,
                 r->count.real(), r->free_count);
        // Limit 4, 3 in use and 2 counted gives 1 + 2 = 3, not 4, so the class does not add up.
        // The mismatch is let pass while preempted or recovering initiators exist, because those
        // explain a difference between the node's figures and the counts.
        if (r->max_count != r->free_count + r->count.real() && preempted_initiators == 0 &&
            recovery_initiators == 0) {
            dprintfx(D_ALWAYS, 0, "Class %s initiators not accounted for.\n", rc->name().c_str());
            ok = false;
        }
        // The figure was needed for the comparison only, and the method leaves it at 0.
        r->free_count = 0;
    }
    if (ok && n > 0) {
        dprintfx(
            D_MACHINE, 0,
            "cmMachine::check_initiator: total_starter_inuse=%d, total_runclass_count=%d, machine preempt "
            "count=%d\n",
            in_use, counted, preempted_initiators);
    }
    // Fewer starters in use than counted is accepted; more is not. With 3 counted, 1 preempted and
    // 1 recovering, 5 in use pass and 6 do not. A machine without a policy or without classes goes
    // to the other branch.
    if (ok && n > 0 && in_use <= counted + preempted_initiators + recovery_initiators) {
        dprintfx(D_FULLDEBUG, 0, "All initiators accounted for; machine %s\n", name().c_str());
        set(NOT_VERIFIED | INITIATORS_UNACCOUNTED | VERIFY_DUE, false);
    } else {
        dprintfx(D_FULLDEBUG, 0, "All initiators NOT accounted for; machine %s\n", name().c_str());
        set(INITIATORS_UNACCOUNTED, true);
    }
    // This comes after the test above on purpose of order: it can raise NOT_VERIFIED again just
    // after it was cleared. The machine is released once the preempted initiators cover all
    // starters in use, which also holds when none is in use.
    if (has(VERIFY_AFTER_DOWN)) {
        if (preempted_initiators < in_use) {
            set(NOT_VERIFIED, true);
            dprintfx(
                D_ALWAYS, 0,
                "Machine %s has not yet verified all jobs after being down, not yet added to server path\n",
                name().c_str());
        } else {
            set(VERIFY_AFTER_DOWN, false);
        }
    }
}

void cmMachine::update_step_suspendability() {
    for (cmStep *s : assigned_steps) s->update_step_suspendability();
}

// ---------------------------------------------------------------- server list and load

int cmMachine::update_from_context(int changed) {
    dprintfx(D_MACHINE, 0, "Updating from context for %s\n", name().c_str());
    float inc = static_cast<float>(cm::thecm->loadavg_increment);
    float now_load = static_cast<float>(load_average());
    // Only growth counts, and it is measured from the values kept at the last change, so small
    // steps add up: from 10000, a report of 13000 changes nothing, but 16000 is 6000 above and
    // does.
    if (swap_space() - old_swap_space > 5120) changed = 1;
    if (disk() - old_disk > 5120) changed = 1;
    // A rise beyond the increment counts at any time, a fall only when no adjustment is
    // outstanding. adjust_loadavg raises old_loadavg ahead of the real load, and a lower report
    // then may just mean that the new steps have not shown up yet.
    if ((old_loadavg - now_load > inc && loadavg_adjustments == 0) || now_load - old_loadavg > inc) {
        dprintfx(D_MACHINE, 0, "Machine %s  loadavg = %5.2f, old loadavg = %5.2f, LoadAvgIncrement = %5.2f\n",
                 name().c_str(), now_load, old_loadavg, inc);
        old_loadavg = now_load;
        changed = 1;
    } else {
        dprintfx(D_MACHINE, 0,
                 "Machine %s  loadavg = %5.2f, old loadavg = %5.2f, LoadAvgIncrement = %5.2f, NOT CHANGED\n",
                 name().c_str(), now_load, old_loadavg, inc);
    }
    if (changed) {
        old_swap_space = swap_space();
        old_disk = disk();
        if (loadavg_adjustments == 0) old_loadavg = now_load;
    }
    // Each report uses up one adjustment: after two, the next two reports cannot lower the working
    // load and the third can.
    if (loadavg_adjustments > 0) loadavg_adjustments--;
    return changed;
}

bool cmMachine::check_state_avail() {
    const string &st = startd_state();
    dprintfx(D_MACHINE, 0, "Machine %s with state %s in check_state_avail\n", name().c_str(), st.c_str());
    return st == "Idle" || st == "Running" || st == "Busy";
}

bool cmMachine::check_server_avail() {
    // Without starters or before verification the START expression is not even evaluated.
    if (max_starters <= 0 || has(NOT_VERIFIED)) return false;
    ZvRunpolicy *rp = currentRunpolicy();
    // No START expression configured: the machine takes work.
    if (!rp || rp->start_expr().empty()) return true;
    std::shared_ptr<const Expr> e = rp->startExpression();
    int v = 0;
    // An expression that is missing or fails to evaluate keeps the machine off the list, unlike an
    // empty one, which admits it.
    if (!e || evaluate_bool(e.get(), &v, static_cast<Context *>(this)) < 0) {
        dprintfx(D_ALWAYS, 0, "Machine %s - start expression cannot be evaluated\n", name().c_str());
        return false;
    }
    dprintfx(D_MACHINE, 0, "%s: %s START expression evaluates to %s\n",
             "bool cmMachine::check_server_avail()", name().c_str(), v ? "TRUE" : "FALSE");
    return v != 0;
}

namespace {
const Expr *defaultMachprio() {
    // Parsed once and shared by all machines. A load of 2.5 gives a priority of -2.5, so the less
    // loaded machine ranks higher.
    static Expr *e = scan_named("MACHPRIO", "0 - (LoadAvg)");
    return e;
}
}  // namespace

float cmMachine::evaluateMachprio() {
    ZvCluster *c = ZvConfig::this_cluster;
    const Expr *e = c && c->machprio ? c->machprio : defaultMachprio();
    double saved = load_average();
    // The expression reads the load from the machine itself, so the working value is put in its
    // place for the evaluation and the reported one restored on success and failure alike. The
    // caller therefore needs the lock for writing.
    set_load_average(old_loadavg);
    double v = 0;
    int rc = e ? evaluate_float(e, &v, static_cast<Context *>(this)) : -1;
    set_load_average(saved);
    return rc < 0 ? NO_MACHPRIO : static_cast<float>(v);
}

void cmMachine::adjust_loadavg(int steps) {
    float inc = static_cast<float>(cm::thecm->loadavg_increment);
    // The first adjustment starts from the reported load, later ones build on the working value.
    // With an increment of 0.5 and a reported load of 1.0, two steps give 2.0 and one more step
    // then gives 2.5.
    if (loadavg_adjustments < 1)
        old_loadavg = inc * steps + static_cast<float>(load_average());
    else
        old_loadavg = inc * steps + old_loadavg;
    loadavg_adjustments++;
    float p = evaluateMachprio();
    if (p == NO_MACHPRIO)
        dprintfx(D_ALWAYS, 0, "Cannot evaluate \"MACHPRIO\" for machine %s\n", name().c_str());
    else
        dprintfx(D_MACHINE, 0, "MACHPRIO for machine %s is %f\n", name().c_str(), p);
    // Both are set together, so that update_serverpath does not take the difference for a move
    // already under way.
    serverpath_machprio = machprio = p;
}

namespace {
void updateThread(void *m) { static_cast<cmMachine *>(m)->do_update_serverpath(); }
}  // namespace

void cmMachine::update_serverpath() {
    // Taken before anything changes: a raised flag or differing priorities mean that an earlier
    // call has already started a thread, which will pick up the values set now. No second one is
    // started then.
    bool resort = !has(SERVERPATH_CHANGE) && machprio == serverpath_machprio;
    bool avail = false;
    if (startdUp() && check_state_avail()) {
        machprio = evaluateMachprio();
        if (machprio == NO_MACHPRIO)
            dprintfx(D_ALWAYS, 0, "Cannot evaluate \"MACHPRIO\"for machine %s\n", name().c_str());
        else
            dprintfx(D_MACHINE, 0, "machine %s has new MACHPRIO %f\n", name().c_str(), machprio);
        avail = check_server_avail();
    }
    if (!onServerPath()) {
        dprintfx(D_MACHINE, 0, "machine %s previously not on server path \n", name().c_str());
        // A machine off the list must have equal priorities, because do_update_serverpath treats a
        // difference there as a fault.
        serverpath_machprio = machprio;
        if (!avail) {
            set(SERVERPATH_CHANGE, false);
            return;
        }
        set(SERVERPATH_CHANGE, true);
    } else {
        dprintfx(D_MACHINE, 0, "machine %s previously on server path \n", name().c_str());
        // Still available: with an unchanged priority there is nothing to do, otherwise the
        // machine is taken out and put back at its new priority with the flag down. The flag is
        // raised only when the machine has to leave.
        if (avail) {
            set(SERVERPATH_CHANGE, false);
            if (machprio == serverpath_machprio) return;
        } else {
            set(SERVERPATH_CHANGE, true);
        }
    }
    if (!resort) return;
    dprintfx(D_MACHINE, 0, "update server path thread with machine %s \n", name().c_str());
    // Counted before the start, so the new thread's decrement cannot come first.
    update_threads++;
    int rc = Thread::start(Thread::default_attrs, &updateThread, this, 0, "update_serverpath");
    if (rc < 0) {
        _zvexcept_File = "cm/cmMachine";
        _zvexcept_Line = __LINE__;
        _zvexcept_Exit = 1;
        zvexcept("Cannot start thread for start_update_serverpath. rc = %d", rc);
    }
}

void cmMachine::do_update_serverpath() {
    const char *who = "cmMachine::do_update_serverpath";
    cm *c = cm::thecm;
    ServerPath &sp = c->serverPath();
    sp.writeLock(who);
    machineLock(who);
    bool joined = false;
    // Looked at again under both locks, since a later update_serverpath may have withdrawn the
    // change while this thread waited.
    if (has(SERVERPATH_CHANGE) || machprio != serverpath_machprio) {
        bool removed = sp.remove(this);
        if (!removed) {
            if (machprio != serverpath_machprio) {
                _zvexcept_File = "cm/cmMachine";
                _zvexcept_Line = __LINE__;
                _zvexcept_Exit = 1;
                zvexcept("Invalid state for machine %s, not on server list and %f != %f.", name().c_str(),
                         serverpath_machprio, machprio);
            }
        } else {
            if (!onServerPath()) {
                _zvexcept_File = "cm/cmMachine";
                _zvexcept_Line = __LINE__;
                _zvexcept_Exit = 1;
                zvexcept("Machine %s on serverpath and ON_SERVERPATH=OFF.", name().c_str());
            }
            set(ON_SERVERPATH, false);
            dprintfx(D_MACHINE, 0, "Deleting machine %s from server list \n", name().c_str());
            // The new priority is taken over between remove() and insert(), while the list does
            // not hold the machine.
            serverpath_machprio = machprio;
        }
        // Off the list with the flag up: inserted. On it with the flag down: put back at its new
        // priority. On it with the flag up: it stays removed. The fourth case, off with the flag
        // down, has faulted above.
        if (removed != has(SERVERPATH_CHANGE)) {
            if (onServerPath() || !sp.insert(this)) {
                _zvexcept_File = "cm/cmMachine";
                _zvexcept_Line = __LINE__;
                _zvexcept_Exit = 1;
                zvexcept("Machine %s already in server list.", name().c_str());
            }
            set(ON_SERVERPATH, true);
            dprintfx(D_MACHINE, 0, "Adding machine %s to server list with priority %f\n", name().c_str(),
                     serverpath_machprio);
            // Reached with the flag up only by a machine that was off the list; a mere change of
            // priority needs neither a rescan nor a new cycle.
            if (has(SERVERPATH_CHANGE)) {
                joined = true;
                dprintfx(D_ALWAYS, 0, "set machine rescan in machine %s \n", name().c_str());
                for (auto &e : runclasspath) {
                    e.second->run_stamp = 0;
                    e.second->defer_stamp = 0;
                    e.second->flags &= ~RunClassRec::SCAN_NEEDED;
                }
                update_step_suspendability();
            }
        }
        // Joined or left the list: the steps' machine maps look at it again.
        if (has(SERVERPATH_CHANGE))
            if (Scheduler *sc = c->getScheduler()) sc->inform_changes(this);
        set(SERVERPATH_CHANGE, false);
    }
    // Read while the machine's lock is still held, for use after its release.
    bool on = onServerPath();
    machineUnlock(who);
    // A machine off the list is no longer held for steps that wait for more machines.
    if (!on) c->release_assigned(this);
    sp.unlock(who);
    // The cycle is requested after both locks are released, so the negotiator thread does not wake
    // up to wait for them.
    if (joined) {
        dprintfx(D_NEGOTIATE, 0, "do_update_server_path requests NEGOTIATOR CYCLE\n");
        c->requestCycle();
        c->tapNegotiatorThread();
    }
    // The count drops at the very end, so it covers the whole of the thread's work on the machine.
    update_threads--;
}

MachineQueue *cmMachine::reportQueue() {
    return zvutil::madeOnce(
        report_queue, [] { return new MachineQueue(MachineQueue::LOCAL_QUEUE, SOCKET_NONE, string(), 0); },
        [](MachineQueue *q) { q->rel_ref(nullptr); });
}

cmCpuManager *cmMachine::cmCpus() const { return dynamic_cast<cmCpuManager *>(cpuManager()); }

cmMcmManager *cmMachine::cmMcms() const { return dynamic_cast<cmMcmManager *>(mcmManager()); }

void cmMachine::ensureCpuSet() {
    if (!cpuManager()) cpuManager(CpuManager::allocate());
    // A set already present is kept; only an empty one is filled, so 4 cpus without a set call
    // setCpus(4).
    if (cpuManager()->availCpusBArray().size() == 0 && cpus() > 0) cpuManager()->setCpus(cpus());
}

int cmMachine::checkRSetUsage(const RSetReq &req, int min_instances, int max_instances,
                              std::vector<RSetUsage *> &usages, int when, int &pref_level) const {
    const char *mn = name().c_str();
    dprintfx(D_NEGOTIATE, 0, "AFNT:#Machine# checking RSET resources on %s\n", mn);
    int type = req.requestType(), support = rset_support_type();
    // A typed request must match the machine's type exactly: MCM affinity on a machine of
    // consumable CPUs gives 0 and appends no usage. A request without a type passes on to the
    // switch.
    if (type != support && type != RSetReq::RSET_ABSENT) {
        dprintfx(
            D_NEGOTIATE, 0,
            "AFNT:#cmMachine# checking RSET resources failed since jobs rset request type does not match "
            "with this machine's rset support type\n");
        return 0;
    }
    int r = 0;
    // Shared by two cases below. Each CPU usage found is wrapped in an RSetUsage of its own, which
    // the caller receives through usages.
    auto cpuPath = [&]() {
        cmCpuManager *c = cmCpus();
        if (!c) return 0;
        std::vector<CpuUsage *> cpus;
        int n = req.cpuReq();
        int got = c->check_usage(n, min_instances, max_instances, cpus, nullptr, when);
        for (CpuUsage *u : cpus) {
            RSetUsage *ru = new RSetUsage;
            ru->cpuUsage = u;
            usages.push_back(ru);
        }
        return got;
    };
    switch (type) {
        case RSetReq::RSET_MCM_AFFINITY: {
            cmMcmManager *m = cmMcms();
            int lo = min_instances, hi = max_instances;
            r = m ? m->check_usage(req.mcmReq(), lo, hi, usages, nullptr, when, pref_level) : 0;
            break;
        }
        case RSetReq::RSET_CONSUMABLE_CPUS:
            r = cpuPath();
            break;
        case RSetReq::RSET_UNTRACKED:
            r = 2147483647;
            break;
        case RSetReq::RSET_ABSENT:
            // A request without a resource set is unlimited only where the machine does not count
            // CPUs; elsewhere its CPU need is checked like a consumable one.
            r = (support == RSetReq::RSET_UNTRACKED || support == RSetReq::RSET_ABSENT) ? 2147483647
                                                                                        : cpuPath();
            break;
        default:
            r = 0;
    }
    dprintfx(D_NEGOTIATE, 0, "AFNT:#Machine# finished checking RSET resources on %s, rc_usage=%d \n", mn, r);
    return r;
}

bool cmMachine::hasAdapter(const ZvAdapter *a) const {
    // Compares addresses, not names, so an equal adapter of another record does not match; null
    // gives false.
    for (int i = 0; a && i < adapters().size(); i++)
        if (adapters()[i] == a) return true;
    return false;
}
