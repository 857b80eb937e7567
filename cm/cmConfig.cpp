// The negotiator's settings: what it takes from the configuration at start-up and on each re-read,
// and what a re-read changes in its user, group and class records and its machines.
#include <algorithm>
#include <mutex>
#include <vector>

#include "API_scheduler.h"
#include "ClassRec.h"
#include "GroupRec.h"
#include "Rebalance.h"
#include "UserRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "gang/Gang.h"
#include "log/dprintf.h"
#include "machine/MonitorMachines.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvResource.h"
#include "reservation/ReservationQueues.h"
#include "sched/AssignedQueue.h"
#include "sched/Hard.h"
#include "sched/HoldandDefer.h"
#include "sched/JobStartPreemptCollection.h"
#include "sched/RejectQueue.h"
#include "thread/LockOrder.h"

int cm::init_params() {
    int r = ZvNetProcess::init_params();
    if (r < 0) return r;
    ZvConfig::print_CM_btree_info();
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return -1;
    // A negative interval would run cycles back to back.
    min_cycle_delay = std::max(0, c->min_cycle_delay);
    max_cycle_delay = std::max(0, c->negotiator_interval);
    dprintfx(D_FULLDEBUG, 0, "Min_CM_cycle_delay = %d\n", min_cycle_delay.load());
    dprintfx(D_FULLDEBUG, 0, "Max_CM_cycle_delay = %d\n", max_cycle_delay.load());
    // The scheduler is built once per process: a re-read that names another one (or another
    // preemption type, which the nodes compare with their own) is told, and this process goes on
    // answering and scheduling with the one it runs.
    started_types.keep("the negotiator");
    if (!scheduler) {
        switch (c->scheduler_type) {
            case 2:
                // Steps start only by the outside scheduler's start requests (84).
                scheduler = new API_scheduler(32);
                external_scheduler = 1;
                scheduler_line = string::format(
                    "The API scheduler will be used, the bitmap is currently %d bit long .n\n", 32);
                break;
            case 1: {
                Hard *hard = new Hard(32);
                scheduler = hard;
                scheduler_line = string::format(
                    "The BACKFILL scheduler will be used, the bitmap is currently %d bit long .\n", 32);
                JobStartPreemptCollection::instance()->scheduler = hard;
                scheduler->scheduler_init();
                break;
            }
            case 0:
                scheduler = new Gang(32);
                scheduler_line = "The GANG scheduler will be used.\n";
                scheduler->scheduler_init();
                for (cmMachine *m : cmMachine::currentList()) scheduler->addMachine(m->index, m);
                break;
            default:
                scheduler = new HoldandDefer(32);
                scheduler_line = "The Hold_and_Defer scheduler will be used.\n";
                scheduler->scheduler_init();
        }
        dprintfx(D_ALWAYS, 0, "%s", scheduler_line.c_str());
    }
    // A negative limit is taken as none, as 0 is.
    if (c->cycle_time_limit < 0)
        dprintfx(D_ALWAYS, 0, "NEGOTIATOR_CYCLE_TIME_LIMIT = %d is negative; a cycle has no time limit.\n",
                 c->cycle_time_limit);
    rescan_interval = c->rescan_queue_interval;
    if (rescan_interval < min_cycle_delay) {
        dprintfx(D_ALWAYS, 0,
                 "Invalid Negotiator Rescan Queue Interval = %d specified, default will be used.\n",
                 rescan_interval);
        rescan_interval = 3 * min_cycle_delay;
    }
    dprintfx(D_FULLDEBUG, 0, "CM Rescan Queue Interval = %d\n", rescan_interval);
    parallel_hold_interval = c->parallel_hold_interval;
    if (parallel_hold_interval < min_cycle_delay) {
        parallel_hold_interval = 5 * min_cycle_delay;
        dprintfx(D_ALWAYS, 0,
                 "Negotiator Parallel Hold Interval not specified, default of %d will be used.\n",
                 parallel_hold_interval);
    }
    assigned_queue->setDelay(parallel_hold_interval);
    dprintfx(D_FULLDEBUG, 0, "Negotiator Parallel Hold Interval = %d\n", parallel_hold_interval);
    remove_completed_interval = c->remove_completed_interval;
    inactive->setDelay(remove_completed_interval);
    ReservationQueues::the().remove.setDelay(remove_completed_interval);
    dprintfx(D_FULLDEBUG, 0, "CM Remove Completed Interval = %d\n", remove_completed_interval);
    reject_defer_interval = c->reject_defer_interval;
    reject_queue->setDelay(reject_defer_interval);
    dprintfx(D_FULLDEBUG, 0, "CM Reject Defer Interval = %d\n", reject_defer_interval);
    loadavg_increment = c->loadavg_increment;
    dprintfx(D_FULLDEBUG, 0, "CM Loadavg Increment = %f\n", loadavg_increment);
    machine_update_interval = c->machine_update_interval;
    dprintfx(D_FULLDEBUG, 0, "Machine Update Interval = %d\n", machine_update_interval);
    if (monitor_timer) monitor_timer->update_interval(std::max(0, machine_update_interval) * 1000);
    sysprio_interval = c->sysprio_interval;
    dprintfx(D_FULLDEBUG, 0, "CM Recalculate sysprio Interval = %d\n", sysprio_interval);
    if (rebalance) {
        rebalance->update_interval(std::max(0, sysprio_interval) * 1000);
        if (sysprio_interval > 0) rebalance->wakeup();  // the priorities are worked out at once
    }
    // Resource-manager mode bounds the steps on one machine (the backfill scheduler reads it).
    if (c->rgm_enabled) {
        max_steps_running_per_machine = 64;
        dprintfx(D_ALWAYS, 0, "RGM(init_params): max_steps_running_per_machine is being set to %d.\n",
                 max_steps_running_per_machine);
    }
    if (!c->machprio) dprintfx(D_ALWAYS, 0, "\"MACHPRIO\" expression not specified in config file\n");
    if (!c->sysprio) dprintfx(D_ALWAYS, 0, "\"SYSPRIO\" expression not specified in config file\n");
    ZvConfig::categories = 2;
    if (param_has_value_ic("print_btree_info", "true") || param_has_value_ic("print_btree_info_cm", "true"))
        dumpSteps();
    return 0;
}

void cm::do_reconfig() {
    // The configuration lock is held exclusively by the caller.
    const char *who = "cm::reconfig";
    dprintfx(D_LOCKING, 0, " LOCK: Requested lock for serverpath in cm::reconfig\n");
    server_path->writeLock(who);
    dprintfx(D_LOCKING, 0, " LOCK: Acquired lock for serverpath in cm::reconfig\n");
    lockQueues(who);
    dprintfx(D_ALWAYS, 0, "Re reading config file\n");
    init_params();
    server_path->unlock(who);
    dprintfx(D_LOCKING, 0, " LOCK: Released lock for serverpath in cm::reconfig\n\n");
    std::vector<LimitRec *> people;
    {
        std::lock_guard<std::mutex> g(records_lock);
        LockOrder::Mark order_mark(LockOrder::CLASSPATH, __func__);
        for (auto &u : users) people.push_back(u.second);
        for (auto &gr : groups) people.push_back(gr.second);
    }
    // Users and groups: a limit raised above what runs, or removed, lets waiting steps be looked at
    // again; a lowered one, or one set where there was none, stamps nothing.
    for (LimitRec *r : people) {
        int old_max = r->max_jobs;
        r->readLimits();
        if (old_max >= 0 && r->max_jobs != old_max &&
            (r->max_jobs < 0 || r->max_jobs > r->steps_running.real()))
            rescan_steps_of(r);
    }
    reconfig_classes();
    for (LimitRec *r : people) letIn(r);
    reconfig_machines(who);
    // What can ever fit may have changed: every waiting step is judged again, a held or bound one
    // too (only a waiting step reads the mark, so every step's is cleared).
    {
        std::lock_guard<std::mutex> g(trees_lock);
        LockOrder::Mark order_mark(LockOrder::TREES, __func__);
        for (auto &e : global_steppath) e.second->fit_checked = false;
    }
    unlockQueues(who);
    dprintfx(D_NEGOTIATE, 0, "cm::reconfig requests NEGOTIATOR CYCLE\n");
    if (max_cycle_delay > 0) {
        negotiation_event.guard().p();
        if (!negotiation_event.posted()) negotiation_event.do_post(1);
        negotiation_event.guard().v();
    }
}

// Classes: a changed limit stamps nothing; a changed master-node requirement does. The caller
// holds "Update Queues".
void cm::reconfig_classes() {
    std::vector<ClassRec *> cls;
    {
        std::lock_guard<std::mutex> g(records_lock);
        LockOrder::Mark order_mark(LockOrder::CLASSPATH, __func__);
        for (auto &cl : classes) cls.push_back(cl.second);
    }
    for (ClassRec *r : cls) r->reconfig(*this);
    std::lock_guard<std::mutex> g(records_lock);
    LockOrder::Mark order_mark(LockOrder::CLASSPATH, __func__);
    for (ClassRec *r : cls) r->resolveStartClass(classes);
    ClassRec::resolvePreemptClass(cls, classes);
}

// A machine's settings from the configuration in force; the caller holds the machine's lock.
// Answers whether the job queue daemon's maximum of scheduled steps was raised above what it has,
// or removed.
bool cm::take_machine_settings(cmMachine *m) {
    ZvMachineConfig *mc = ZvConfig::machine(m->name().c_str());
    int old_max = m->max_jobs_scheduled;
    m->max_jobs_scheduled = mc ? mc->max_jobs_scheduled : -1;
    // The machine answer tells the purge program whether the daemon is fenced off.
    m->schedd_fenced(mc && mc->schedd_fenced ? 1 : 0);
    bool rescan = old_max >= 0 && m->max_jobs_scheduled != old_max &&
                  (m->max_jobs_scheduled < 0 || m->max_jobs_scheduled > m->steps_scheduled.real());
    bool exclusive = mc && mc->master_node_exclusive;
    if (exclusive != m->has(cmMachine::MASTER_EXCLUSIVE)) {
        // Every class is scanned afresh on the machine.
        for (auto &e : m->runclasspath) {
            e.second->run_stamp = 0;
            e.second->defer_stamp = 0;
            e.second->flags &= ~RunClassRec::SCAN_NEEDED;
        }
        m->set(cmMachine::MASTER_EXCLUSIVE, exclusive);
    }
    return rescan;
}

void cm::machine_settings() {
    const char *who = "cm::machine_settings";
    for (cmMachine *m : cmMachine::currentList()) {
        m->machineLock(who);
        take_machine_settings(m);
        m->cmInit(m->name());
        m->machineUnlock(who);
    }
}

// The machine walk of a re-read, under "Update Queues": machines that left the configuration and
// job queue daemons now fenced are taken down, whatever the machine authentication (the monitor
// skips machines that are not current, so their steps would stay); the settings are taken again.
void cm::reconfig_machines(const char *who) {
    std::vector<cmMachine *> take_down, fenced;
    SimpleVector<ZvMachine *> all;
    // The registry is read under its lock, which is not held while each machine is locked below.
    Machine::machineList(all, "void cm::reconfig()");
    for (int i = 0; i < all.size(); i++) {
        cmMachine *m = dynamic_cast<cmMachine *>(all[i]);
        if (!m) continue;
        const char *mn = m->name().c_str();
        dprintfx(D_LOCKING, 0, " LOCK: Requested lock for cm_machine for machine %s in cm::reconfig\n", mn);
        m->machineLock(who);
        dprintfx(D_LOCKING, 0, " LOCK: Acquired lock for cm_machine for machine %s in cm::reconfig\n", mn);
        if (!m->isCurrent()) {
            if (m->has(cmMachine::HEARD_FROM)) {
                m->set(cmMachine::HEARD_FROM, false);
                take_down.push_back(m);
            }
        } else {
            ZvMachineConfig *mc = ZvConfig::machine(mn);
            if (mc && mc->schedd_fenced) fenced.push_back(m);
            if (take_machine_settings(m)) {
                dprintfx(D_NEGOTIATE, 0, "Rescanning all steps for schedd %s\n", mn);
                for (cmStep *s : m->schedd_steps) {
                    if (s->state_code != Step::STATE_IDLE || !globalwaitpath.count(s)) continue;
                    dprintfx(D_NEGOTIATE, 0, "Rescan needed for step %s\n", s->id().c_str());
                    s->step_stamp = stampNow();
                    if (s->class_rec) s->class_rec->scan = true;
                }
            }
            // The stanza's resources again (what they are used for stays counted); the node's
            // next report sets the consumables' initial values again.
            if (mc) m->configureResources(mc->resources);
            for (const char *r : {"ConsumableCpus", "ConsumableMemory"})
                if (ZvResource *res = m->findResource(r))
                    res->flags(res->flags() & ~ZvResource::INITIAL_VALUE);
        }
        // A re-read is told again of a job queue daemon that still sends the old protocol.
        m->backlevel_mailed = false;
        m->machineUnlock(who);
        dprintfx(D_LOCKING, 0, " LOCK: Released lock for cm_machine for machine %s in cm::reconfig\n\n", mn);
    }
    for (cmMachine *m : take_down) {
        m->machineLock(who);
        bool had_steps = m->startdUp() && !m->assigned_steps.empty();
        machine_down(m);
        m->machineUnlock(who);
        // The monitor's next pass reports the steps that ran there, as for a silent node.
        if (had_steps &&
            std::find(machine_down_list.begin(), machine_down_list.end(), m) == machine_down_list.end())
            machine_down_list.push_back(m);
    }
    for (cmMachine *m : fenced) {
        m->machineLock(who);
        if (m->scheddUp()) schedd_down(m);
        m->machineUnlock(who);
    }
}
