// The negotiator's machine-side operations: reports of execute-node daemons, machine loss and the
// machine monitor, and the look-ups that hand back step references.
#include <algorithm>
#include <map>
#include <set>

#include "Scheduler.h"
#include "ServerPath.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/WallClockQueue.h"
#include "model/core/ScratchRecord.h"
#include "model/core/spec_numbers.h"
#include "model/machine/CpuManager.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvResource.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "sched/AssignedQueue.h"
#include "sched/RejectQueue.h"
#include "sched/RejectedStepMach.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"
#include "trans/MachineDownCommand.h"
#include "trans/RequestUpdateOutboundTransaction.h"
#include "trans/VerifyJobsOutboundTransaction.h"

namespace {

// The names of two machines are the same machine's.
bool sameMachine(const string &a, const string &b) { return Machine::nameCompare(a.c_str(), b.c_str()) == 0; }

// Reads a report block into a scratch record and checks it belongs to m and holds only what an
// execute-node daemon may write. Null (logged) when it is refused.
ZvMachine *scratchReport(ScratchRecord &scratch, cmMachine *m, ZvStream &block, int number) {
    // The route carries the number of the caller's transaction, 20 for the machine report and 120
    // for the adapters, and is set before anything is decoded.
    block.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_STARTD, NetStream::ROUTE_CM, number));
    block.decode();
    if (!scratch.decode(block)) {
        dprintfx(D_ALWAYS, 0, "Cannot receive update info from startd at %s\n", m->name().c_str());
        return nullptr;
    }
    ZvMachine *rec = dynamic_cast<ZvMachine *>(scratch.record());
    // The cast is tested first, so a record of another type never reaches name(). A record in
    // which no name arrived is refused as well, since nothing would tie it to this machine.
    if (!rec || !scratch.hasArrived(ZV_MACHINE_NAME) || !sameMachine(rec->name(), m->name())) {
        dprintfx(D_ALWAYS, 0, "Report from the startd at %s refused: it names machine \"%s\".\n",
                 m->name().c_str(), rec ? rec->name().c_str() : "");
        return nullptr;
    }
    if (scratch.refused() > 0) {
        dprintfx(D_ALWAYS, 0,
                 "Report from the startd at %s refused: it carries %d values a startd may not set.\n",
                 m->name().c_str(), scratch.refused());
        return nullptr;
    }
    // A count or number out of its bounds (a CPU, a module, an adapter window) is never taken, and
    // a report that carries one is not taken either: the node's figures no longer hold together.
    if (scratch.valuesRefused() > 0) {
        dprintfx(D_ALWAYS, 0, "Report from the startd at %s refused: it carries %d values out of bounds.\n",
                 m->name().c_str(), scratch.valuesRefused());
        return nullptr;
    }
    // The pointer comes out of scratch, so the caller uses it only while its scratch record lives.
    // Nothing has been written to m up to here.
    return rec;
}

// Sizes a report carries are never negative; a figure out of range would overflow the
// arithmetic on it (the most negative 64-bit figure less the last one). False (logged) when one is.
bool figuresInRange(const ZvMachine *rec, const cmMachine *m) {
    const struct {
        const char *name;
        long long v;
    } figures[] = {{"Disk", rec->disk()},
                   {"VirtualMemory", rec->swap_space()},
                   {"Memory", rec->real_memory()},
                   {"FreeRealMemory", rec->free_real_memory()},
                   {"TotalRealMemory", rec->total_real_memory()},
                   {"Tmp", rec->tmp()}};
    // The first negative figure refuses the whole report and is the one logged; zero passes. The
    // check runs before the report is applied, so the machine keeps its earlier figures.
    for (const auto &f : figures)
        if (f.v < 0) {
            dprintfx(D_ALWAYS, 0, "Report from the startd at %s refused: %s %lld is out of range.\n",
                     m->name().c_str(), f.name, f.v);
            return false;
        }
    return true;
}

}  // namespace

void cm::heardFrom(cmMachine *m) {
    const char *who = "cm::heardFrom";
    m->machineLock(who);
    m->set(cmMachine::HEARD_FROM, true);
    m->machineUnlock(who);
}

// Marks the schedd's machine as connected, and resets the schedd when its state was still 0. The
// common cases end under the machine's lock alone; only a possible reset needs the queue lock as
// well.
void cm::schedd_up(cmMachine *m) {
    const char *who = "cm::schedd_up";
    m->machineLock(who);
    m->set(cmMachine::HEARD_FROM, true);
    if (m->has(cmMachine::CONNECTED)) {
        m->machineUnlock(who);
        return;
    }
    // A non-zero state needs no reset, so the connection can be noted without touching the queues.
    if (m->schedd_state() != 0) {
        m->set(cmMachine::CONNECTED, true);
        m->machineUnlock(who);
        return;
    }
    // "Update Queues" comes before a machine lock.
    m->machineUnlock(who);
    lockQueues(who);
    m->machineLock(who);
    bool reset = false;
    // The machine was unlocked while the queue lock was taken, so both conditions are looked at
    // again. If another thread has connected it meanwhile, reset stays false and the reset is not
    // done twice.
    if (!m->has(cmMachine::CONNECTED)) {
        m->set(cmMachine::CONNECTED, true);
        reset = m->schedd_state() == 0;
    }
    m->machineUnlock(who);
    // Runs with the machine's lock released but the queue lock still held.
    if (reset) schedd_reset(m);
    unlockQueues(who);
}

void cm::postNegotiation() {
    dprintfx(D_NEGOTIATE, 0, "RunScheduler requests NEGOTIATOR CYCLE\n");
    // The guard makes the test and the post one step. Requests that come while the event is still
    // posted merge into that one post.
    negotiation_event.guard().p();
    if (!negotiation_event.posted()) negotiation_event.do_post(1);
    negotiation_event.guard().v();
}

// Fits the machine's consumable CPUs and memory to what the node reports. startdInfo calls it with
// the machine's lock held and after the report has been applied, because it reads cpus and
// real_memory from m, not from the report.
void cm::rgmCorrections(cmMachine *m) {
    struct Corr {
        const char *name;
        long long reported;
        const char *all_text, *reset_text;
    } corr[] = {
        {"ConsumableCpus", static_cast<long long>(m->cpus()),
         "RGM(startdInfo): The ALL reserved word was specified. Setting initial resource value for "
         "ConsumableCpus to "
         "%lld.\n",
         "RGM(startdInfo): ConsumableCpus initial value %lld is greater than Startd reported value. "
         "Resetting to "
         "%lld.\n"},
        {"ConsumableMemory", m->real_memory(),
         "RGM(startdInfo): The ALL reserved word was specified. Setting initial resource value for "
         "ConsumableMemory "
         "to %lld.\n",
         "RGM(startdInfo): ConsumableMemory initial value %lld is greater than Startd reported value. "
         "Resetting to "
         "%lld.\n"},
    };
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMachineConfig *mc = ZvConfig::machine(m->name().c_str());
    // A configured amount is lowered only when both the cluster and this machine's stanza have
    // rgm_enabled; without a stanza it is left alone.
    bool enforced = c && c->rgm_enabled && mc && mc->rgm_enabled;
    for (const Corr &k : corr) {
        ZvResource *r = m->findResource(k.name);
        if (!r) continue;
        if (r->isAll()) {
            // ALL takes what the node reports, enforced or not; -1 (the node cannot tell) gives 0.
            unsigned long long want = k.reported < 0 ? 0ULL : static_cast<unsigned long long>(k.reported);
            // An amount already set to the reported value is left as it is, so a repeated report
            // does not mark the resource CHANGED. With 16 set, a report of 16 does nothing and one
            // of 12 resets it.
            if (!(r->flags() & ZvResource::INITIAL_VALUE) || r->total() != want) {
                dprintfx(D_FULLDEBUG, 0, k.all_text, k.reported);
                r->setReported(k.reported);
                r->flags(r->flags() | ZvResource::CHANGED);
            }
            continue;
        }
        // -1 is not an amount, so it stops here before the comparison, where a signed -1 would
        // count as lower than the configured value.
        if (k.reported == -1) {
            dprintfx(D_ALWAYS, 0,
                     "Machine %s reports %s -1 and %s is not configured ALL; it keeps its configured amount "
                     "%llu.\n",
                     m->name().c_str(), k.name[10] == 'C' ? "cpus" : "real_memory", k.name, r->total());
            continue;
        }
        // The character at index 10 is the first after "Consumable", C for CPUs and M for memory.
        // CPUs are compared as unsigned int, memory as signed 64-bit.
        bool below = k.name[10] == 'C'
                         ? static_cast<unsigned int>(k.reported) < static_cast<unsigned int>(r->total())
                         : k.reported < static_cast<long long>(r->total());
        // The report can only lower a configured amount: 8 configured and 4 reported gives 4,
        // while 16 reported keeps 8. The log line comes first because it prints the old total.
        if (enforced && below) {
            dprintfx(D_FULLDEBUG, 0, k.reset_text, static_cast<long long>(r->total()), k.reported);
            r->setReported(k.reported);
            r->flags(r->flags() | ZvResource::CHANGED);
        }
    }
}

// Takes in the regular report of an execute node and returns 1, or 0 with the machine unchanged
// when the report is refused. Decoding, checks and class look-ups run before any lock; then the
// server path's read lock is taken, then the machine's. The steps that compare old with new state
// depend on their order, above all those that test startdUp() before it is set.
int cm::startdInfo(cmMachine *m, ZvStream &block) {
    const char *who = "Boolean cmMachine::startdInfo(ZvStream&)";
    dprintfx(D_MACHINE, 0, "STARTD update for \"%s\"\n", m->name().c_str());
    ScratchRecord scratch(ZV_MACHINE_TYPE);
    ZvMachine *rec = scratchReport(scratch, m, block, 20);
    if (!rec || !figuresInRange(rec, m)) return 0;
    // The class records of the reported run classes, before any machine lock.
    std::map<std::string, ClassRec *> classes;
    if (ZvRunpolicy *rp = rec->currentRunpolicy())
        for (int i = 0; i < rp->runclassCount(); i++)
            if (ZvRunclass *rc = rp->runclass(i)) classes[rc->name().c_str()] = getClass(rc->name());
    server_path->readLock(who);
    m->machineLock(who);
    for (auto &e : classes) m->report_classes[e.first] = e.second;
    // Must come before STARTD_UP is set below, since only a startd that was down counts as
    // returning. MONITOR_DOWN says its steps were reported as possibly lost, so the node is asked
    // which jobs it has, and VERIFY_AFTER_DOWN makes this same report run check_initiators.
    if (!m->startdUp() && m->has(cmMachine::MONITOR_DOWN)) {
        m->queueTransaction("startd", 0, new VerifyJobsOutboundTransaction(), SOCKET_STREAM);
        m->set(cmMachine::MONITOR_DOWN, false);
        m->set(cmMachine::VERIFY_AFTER_DOWN, true);
    }
    // A node sends its adapters only at its start, a re-read or a new central manager: one that
    // reports to a restarted negotiator is asked for them.
    if (!m->has(cmMachine::ADAPTERS_HEARD) && !m->has(cmMachine::ADAPTERS_ASKED)) {
        dprintfx(D_ALWAYS, 0, "Asking the startd on %s for its adapters\n", m->name().c_str());
        m->queueTransaction("startd", 0, new RequestUpdateOutboundTransaction(), SOCKET_STREAM);
        m->set(cmMachine::ADAPTERS_ASKED, true);
    }
    // The machine's consumables are the stanza's, with the use this negotiator counts: the node's
    // copy of them is not taken. Nor is its name (the same but for case): the machine keeps the
    // one it is known by, which other threads read without its lock.
    scratch.applyTo(*m, {ZV_MACHINE_NAME, ZV_MACHINE_RESOURCES});
    long long now = ZvClock::seconds();
    m->last_report_time(static_cast<int>(now));
    // monitor_machines measures a machine's silence from this stamp.
    m->time_stamp(static_cast<int>(now));
    m->scrubAdapterList();
    // Once a CPU set has been reported the flag stays on, so a later report without one does not
    // replace the set by the default numbering. The default is applied only when the size differs:
    // 8 cpus over an array of 8 leaves it as it is.
    if (scratch.hasArrived(ZV_MACHINE_CPU_MANAGEMENT)) m->cpu_set_reported = true;
    // A node that names no CPU set may use its cpus, numbered from 0.
    if (!m->cpu_set_reported && m->cpus() > 0 && m->cpuManager() &&
        m->cpuManager()->availCpusBArray().size() != m->cpus())
        m->cpuManager()->setCpus(m->cpus());
    m->set(cmMachine::HEARD_FROM, true);
    bool cycle = false;
    // The first report after a time down, or the first ever. The down count restarts at 0, the
    // reported load becomes the new base with no adjustments, and a negotiation cycle is wanted
    // because the machine can be used again.
    if (!m->startdUp()) {
        m->set(cmMachine::STARTD_UP | cmMachine::STARTD_SEEN, true);
        m->down_count = 0;
        m->old_loadavg = static_cast<float>(m->load_average());
        m->loadavg_adjustments = 0;
        dprintfx(D_ALWAYS, 0, "Marking startd available in machine object for %s\n", m->name().c_str());
        cycle = true;
    }
    int changed = 0;
    // A configuration time of 0 cannot show a change, so the remembered times are set to -1. As -1
    // differs from 0, the test below then holds and such a startd counts as changed at each
    // report.
    if (m->startd_configtime() == 0) m->last_startd_configtime = m->last_startd_microsec_time = -1;
    if (m->last_startd_configtime != m->startd_configtime() ||
        m->last_startd_microsec_time != m->startd_microsec_time()) {
        m->last_startd_configtime = m->startd_configtime();
        m->last_startd_microsec_time = m->startd_microsec_time();
        changed = 1;
        m->set_initiators();
        // Its classes and initiators may differ now: the steps' machine maps look at it again.
        if (Scheduler *sc = cm::thecm ? cm::thecm->getScheduler() : nullptr) sc->inform_changes(m);
    }
    if (m->has(cmMachine::NOT_VERIFIED) || m->has(cmMachine::VERIFY_AFTER_DOWN)) m->check_initiators();
    // When the update matters to scheduling, the run and defer stamps of the machine's classes are
    // cleared, so that marks left by earlier passes do not carry over into the cycle asked for
    // here.
    if (m->update_from_context(changed)) {
        for (auto &e : m->runclasspath) {
            e.second->run_stamp = 0;
            e.second->defer_stamp = 0;
            e.second->flags &= ~RunClassRec::SCAN_NEEDED;
        }
        cycle = true;
    }
    m->update_serverpath();
    // Comes after the report is applied, as it compares the stanza's amounts with the new figures.
    rgmCorrections(m);
    // Read while the machine is still locked, because the decision below is made after both locks
    // are released.
    bool pending_change = m->has(cmMachine::SERVERPATH_CHANGE);
    m->machineUnlock(who);
    server_path->unlock(who);
    // The negotiator is woken with no lock held here. While a server path change is pending, no
    // cycle is requested from this place.
    if (cycle && !pending_change) {
        dprintfx(D_NEGOTIATE, 0, "StartdInfoInboundTx::do_command requests NEGOTIATOR CYCLE\n");
        requestCycle();
        tapNegotiatorThread();
    }
    return 1;
}

// Replaces the machine's adapters by those in the report: the old ones are marked stale and held,
// the report is applied, what is new is made current, and the rest is scrubbed. Returns 0 with the
// old adapters untouched when the report is refused.
int cm::startdAdapters(cmMachine *m, ZvStream &block) {
    const char *who = "virtual void SendAllAdaptersLocalTransaction::do_command()";
    dprintfx(D_MACHINE, 0, "Got SendAllAdapters command from %s\n", m->name().c_str());
    ScratchRecord scratch(ZV_MACHINE_TYPE);
    if (!scratchReport(scratch, m, block, 120)) {
        dprintfx(D_ALWAYS, 0,
                 "SendAllAdaptersInboundTransaction::do_command: Error receiving machine context from Startd "
                 "at %s\n",
                 m->name().c_str());
        return 0;
    }
    server_path->readLock(who);
    m->machineLock(who);
    // Every adapter known before is stale; whoever still holds one sees it is no longer current.
    // They are held until the report is in, so no new adapter can take an old one's address.
    std::set<ZvAdapter *> before;
    for (int i = 0; i < m->adapters().size(); i++) {
        ZvAdapter *a = m->adapters()[i];
        a->markNotCurrent();
        // This reference keeps the address in use, and the test by address further down relies on
        // that: a new adapter at a freed address would be taken for an old one and stay stale.
        a->get_ref(nullptr);
        before.insert(a);
    }
    // As for the machine report: the consumables keep the use this negotiator counts, so the
    // node's copy of them (which knows no step) is not taken, nor its name.
    scratch.applyTo(*m, {ZV_MACHINE_NAME, ZV_MACHINE_RESOURCES});
    // The report's adapters are current; the stale ones it did not replace go.
    for (int i = 0; i < m->adapters().size(); i++)
        if (!before.count(m->adapters()[i])) m->adapters()[i]->makeCurrent();
    m->scrubAdapterList();
    // From now on startdInfo does not ask this node for its adapters.
    m->set(cmMachine::ADAPTERS_HEARD, true);
    // Released only after the last comparison with the set; an adapter nobody else holds may go
    // away here.
    for (ZvAdapter *a : before) a->rel_ref(nullptr);
    m->machineUnlock(who);
    server_path->unlock(who);
    return 1;
}

// The caller holds "Update Queues" and the machine's lock.
void cm::machine_down(cmMachine *m) {
    dprintfx(D_ALWAYS, 0, "Schedd on %s no longer available.\n", m->name().c_str());
    m->set_connected(0);
    m->schedd_state(7);
    // A stamp of 0 stands for a machine that never reported, so after this call monitor_machines
    // no longer treats it as one.
    m->time_stamp(static_cast<int>(ZvClock::seconds()));
    if (m->startdUp()) {
        m->set(cmMachine::STARTD_UP, false);
        // Asked again when it reports, should the ask have been lost.
        m->set(cmMachine::ADAPTERS_ASKED, false);
        m->set_startd_state("Down");
        dprintfx(D_ALWAYS, 0, "Startd on machine %s is down\n", m->name().c_str());
        m->update_serverpath();
    }
    if (m->scheddUp()) schedd_down(m);
}

namespace {
// The states in which losing the machine is reported to the step's schedd. Assigned steps in any
// other state are passed over.
bool runsHere(cmStep *s) {
    int st = s->state_code;
    return st == Step::STATE_PENDING || st == Step::STATE_STARTING || st == Step::STATE_RUNNING ||
           st == Step::STATE_VACATE_PENDING || st == Step::STATE_RESUME_PENDING;
}
}  // namespace

// Finds machines that have fallen silent and tells the schedds which steps may be lost. A first
// pass collects candidates under each machine's lock alone; a second, under the queue lock, checks
// them again and marks them down. Their steps are not reported at once: the machine goes on
// machine_down_list, and only a later call, if the startd is still down, reports them.
void cm::monitor_machines(int update) {
    const char *who = "cm::monitor_machines";
    long long now = ZvClock::seconds();
    dprintfx(D_MACHINE, 0, "Entering Monitor Machines interval - %d secs \n", update);
    std::vector<cmMachine *> candidates, down_candidates;
    std::vector<cmStep *> to_be_added;
    for (cmMachine *m : cmMachine::currentList()) {
        // MONITOR_PENDING changes under the machine's write lock.
        m->machineLock(who);
        if (m->has(cmMachine::CONNECTED) || m->startdUp()) {
            dprintfx(D_MACHINE, 0, "DEBUG cm_machine %s current time - time_stamp %d, update %d \n",
                     m->name().c_str(), static_cast<int>(now - m->time_stamp()), update);
            // The limit itself is still in time: with update 300, a stamp 300 seconds old passes
            // and one of 301 makes the machine a candidate.
            if (now - m->time_stamp() > update) candidates.push_back(m);
        }
        // The request goes out one call after the trouble is seen: the first call that finds
        // INITIATORS_UNACCOUNTED only sets MONITOR_PENDING, and the next one sends it. This leaves
        // the node an interval to settle the count by itself.
        if (m->has(cmMachine::MONITOR_PENDING)) {
            dprintfx(D_MACHINE, 0, "Queueing VerifyJobsOutboundTransaction to Startd %s\n",
                     m->name().c_str());
            m->queueTransaction("startd", 0, new VerifyJobsOutboundTransaction(), SOCKET_STREAM);
            m->set(cmMachine::MONITOR_PENDING, false);
        } else if (m->has(cmMachine::INITIATORS_UNACCOUNTED)) {
            m->set(cmMachine::MONITOR_PENDING, true);
        }
        if (m->time_stamp() == 0 && !m->assigned_steps.empty()) {
            dprintfx(D_ALWAYS, 0, "cm_machine %s is never up, but jobs are running in that machine\n",
                     m->name().c_str());
            candidates.push_back(m);
        }
        m->machineUnlock(who);
    }
    if (candidates.empty() && machine_down_list.empty()) return;
    lockQueues("monitor_machines");
    for (cmMachine *m : candidates) {
        m->machineLock(who);
        // A report may have come in since the first pass, which held no queue lock, so contact and
        // age are tested again before the machine is marked down.
        bool contact = m->has(cmMachine::CONNECTED) || m->startdUp();
        if (!contact || now - m->time_stamp() <= update) {
            if (m->time_stamp() == 0) {
                down_candidates.push_back(m);
                dprintfx(
                    D_ALWAYS, 0,
                    "cm_machine %s added tomachine-down-candidate list because there is nostartd update\n",
                    m->name().c_str());
            }
        } else {
            // Must precede machine_down, which clears STARTD_UP; afterwards the machine would no
            // longer qualify for the list.
            if (m->startdUp() && !m->assigned_steps.empty()) {
                down_candidates.push_back(m);
                dprintfx(D_ALWAYS, 0, "cm_machine %s added to machine-down-candidate list\n",
                         m->name().c_str());
            }
            dprintfx(D_ALWAYS, 0, "cm_machine %s down\n", m->name().c_str());
            machine_down(m);
        }
        m->machineUnlock(who);
    }
    // A copy is walked because the loop erases entries from machine_down_list itself.
    std::vector<cmMachine *> listed = machine_down_list;
    for (cmMachine *m : listed) {
        m->machineLock(who);
        bool drop = false;
        // The startd came back in time, so the machine leaves the list and none of its steps is
        // reported.
        if (m->startdUp()) {
            drop = true;
        } else {
            m->down_count++;
            dprintfx(D_ALWAYS, 0, "cm_machine %s down count is now %d\n", m->name().c_str(), m->down_count);
            // A machine that has reported before needs a count of 0 or more, one that never did a
            // count above 0. Since startdInfo sets the count to 0, a machine lost in one call has
            // count 1 in the next and its steps are reported then.
            if ((m->down_count >= 0 && m->time_stamp() != 0) || (m->down_count > 0 && m->time_stamp() == 0)) {
                drop = true;
                for (cmStep *s : m->assigned_steps) {
                    if (!runsHere(s)) continue;
                    dprintfx(D_ALWAYS, 0, "cm_step %s added to to_be_added_steps, mode %d\n", s->id().c_str(),
                             s->mode());
                    s->runEdit().down_machine_names.push_back(m->name());
                    // Set only when there is a schedd to tell; startdInfo reads the flag when the
                    // node returns and has its jobs verified.
                    if (s->schedd_machine && s->schedd_machine->scheddUp())
                        m->set(cmMachine::MONITOR_DOWN, true);
                    // Only the first name puts the step on the list. A step on three lost machines
                    // collects three names but gets one command.
                    if (s->runEdit().down_machine_names.size() == 1) to_be_added.push_back(s);
                }
            }
        }
        m->machineUnlock(who);
        if (drop) machine_down_list.erase(std::find(machine_down_list.begin(), machine_down_list.end(), m));
    }
    // Added after the walk above, so a machine found silent in this call is not counted before the
    // next one.
    for (cmMachine *m : down_candidates) {
        bool found =
            std::find(machine_down_list.begin(), machine_down_list.end(), m) != machine_down_list.end();
        dprintfx(D_ALWAYS, 0, "cm_machine %s is to be added to machine_down_list, found %d\n",
                 m->name().c_str(), found ? 1 : 0);
        if (!found) machine_down_list.push_back(m);
    }
    reportDownSteps(to_be_added, "Queued command MachineMayBeDown for step %s to %s\n");
    unlockQueues("monitor_machines");
}

// One MachineDown per step, naming every machine found down under it; the names are emptied.
void cm::reportDownSteps(std::vector<cmStep *> &steps, const char *line) {
    // The step pointers carry no reference of their own here; both callers hold the queue lock
    // from collecting them until this returns.
    for (cmStep *s : steps) {
        cmMachine *sm = s->schedd_machine;
        if (sm && sm->scheddUp()) {
            sm->queueTransaction("schedd", 0, new MachineDownCommand(s, s->runEdit().down_machine_names),
                                 SOCKET_STREAM);
            dprintfx(D_ALWAYS, 0, line, s->id().c_str(), sm->name().c_str());
        }
        // Emptied even when no schedd could be told. A name left behind would keep the size from
        // being 1 at the next loss, and the step would never be listed again.
        s->runEdit().down_machine_names.clear();
    }
    steps.clear();
}

// Marks the named machines down at once, without the waiting list of monitor_machines, and reports
// their running steps. The queue lock is held over all names, so a step that spans several of them
// still gets a single command.
void cm::clean_machines(const std::vector<string> &names) {
    const char *who = "virtual void CleanMachCommand::do_command()";
    std::vector<cmStep *> to_be_added;
    lockQueues("CleanMachCommand");
    for (const string &n : names) {
        cmMachine *m = cmMachine::find(n.c_str());
        if (!m) {
            dprintfx(D_ALWAYS, 0, "Machine %s not found\n", n.c_str());
            continue;
        }
        m->machineLock(who);
        dprintfx(D_FULLDEBUG, 0, "CleanMachCommand: checking machine =%s with %d steps running\n",
                 m->name().c_str(), static_cast<int>(m->assigned_steps.size()));
        // Read before machine_down clears STARTD_UP. For the same reason a machine named twice
        // adds its steps only the first time.
        if (m->startdUp()) {
            for (cmStep *s : m->assigned_steps) {
                if (!runsHere(s)) continue;
                s->runEdit().down_machine_names.push_back(m->name());
                if (s->schedd_machine && s->schedd_machine->scheddUp()) m->set(cmMachine::MONITOR_DOWN, true);
                if (s->runEdit().down_machine_names.size() == 1) {
                    to_be_added.push_back(s);
                    dprintfx(D_ALWAYS, 0, "cm_step %s added to to_be_added_steps, mode %d\n", s->id().c_str(),
                             s->mode());
                }
            }
        }
        machine_down(m);
        m->machineUnlock(who);
    }
    reportDownSteps(to_be_added, "Queued MachineDownCommand for step %s to %s\n");
    unlockQueues("CleanMachCommand");
}

// A step is filed in both queues or taken out of both, so callers need not know which limits it
// has. The caller holds "Update Queues".
void cm::wallclockFile(cmStep *s) {
    wallclock_hard->file(s);
    wallclock_soft->file(s);
}

void cm::wallclockForget(cmStep *s) {
    wallclock_hard->forget(s);
    wallclock_soft->forget(s);
}

cmStep *cm::findStepRef(const string &id) {
    std::lock_guard<std::mutex> g(trees_lock);
    LockOrder::Mark order_mark(LockOrder::TREES, __func__);
    auto it = global_steppath.find(id.c_str());
    if (it == global_steppath.end()) return nullptr;
    // The reference is taken while trees_lock still keeps the entry in place; taken after the
    // unlock, it could come too late. The caller releases it.
    it->second->get_ref(nullptr);
    return it->second;
}

std::vector<cmStep *> cm::jobStepRefs(const string &job_id) {
    std::vector<cmStep *> out;
    std::lock_guard<std::mutex> g(trees_lock);
    LockOrder::Mark order_mark(LockOrder::TREES, __func__);
    auto j = jobpath.find(job_id.c_str());
    if (j == jobpath.end()) return out;
    UiLink<Step> *cur = nullptr;
    for (Step *st = j->second->getFirstStep(cur); st; st = j->second->getNextStep(cur)) {
        // The job's list gives plain Step objects, so each is looked up by id to get the cmStep. A
        // step that is not in the tree is left out, and the result may be shorter than the job.
        auto it = global_steppath.find(st->id().c_str());
        if (it == global_steppath.end()) continue;
        it->second->get_ref(nullptr);
        out.push_back(it->second);
    }
    return out;
}

// A snapshot: the caller can walk the steps without trees_lock and releases each reference when
// done.
std::vector<cmStep *> cm::stepRefs() {
    std::vector<cmStep *> out;
    std::lock_guard<std::mutex> g(trees_lock);
    LockOrder::Mark order_mark(LockOrder::TREES, __func__);
    for (auto &e : global_steppath) {
        e.second->get_ref(nullptr);
        out.push_back(e.second);
    }
    return out;
}

// keep is called with trees_lock held. The mutex is not recursive, so keep must not call anything
// that takes it, such as findStepRef.
std::vector<cmStep *> cm::stepRefs(const std::function<bool(const cmStep *)> &keep) {
    std::vector<cmStep *> out;
    std::lock_guard<std::mutex> g(trees_lock);
    LockOrder::Mark order_mark(LockOrder::TREES, __func__);
    for (auto &e : global_steppath)
        if (keep(e.second)) {
            e.second->get_ref(nullptr);
            out.push_back(e.second);
        }
    return out;
}

// Unlike the look-ups above, this one reads a machine's own list, under the queue lock instead of
// trees_lock. As that lock comes before a machine's, the caller must not hold a machine lock.
std::vector<cmStep *> cm::scheddStepRefs(cmMachine *m) {
    std::vector<cmStep *> out;
    lockQueues(__func__);
    for (cmStep *s : m->schedd_steps) {
        s->get_ref(nullptr);
        out.push_back(s);
    }
    unlockQueues(__func__);
    return out;
}

// Takes a step out of the wall-clock, assigned and reject queues, so that none of them comes back
// to it later.
void cm::machinesForget(cmStep *s) {
    wallclockForget(s);
    assigned_queue->dequeue(s);
    // The reject queue owns its records; a step that leaves takes its own out with it.
    for (RejectedStepMach *r : s->rejected_machines)
        if (reject_queue->dequeue(r)) delete r;
    // The deleted records must not stay reachable through the step.
    s->rejected_machines.clear();
}
