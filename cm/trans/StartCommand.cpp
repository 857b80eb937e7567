/*
 * Handles an external scheduler's request to start a step: an idle step on the machines named, a
 * preempted one on the machines it held. do_command reads and checks the request, takes the queue
 * lock and the step's lock, and passes each machine through check_mach. start_step_ext then either
 * resumes the step through reassign_step or verifies the layout, places the nodes, takes adapters
 * and books the machines. Requests are flat lists: one machine entry per task and a fixed number
 * of adapter usages per task. Each refusal becomes a code that do_command sends back.
 */
#include "StartCommand.h"

#include <strings.h>

#include <algorithm>
#include <set>

#include "ClassRec.h"
#include "Scheduler.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ContextVariables.h"
#include "config/Expr.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/StepVars.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/request/StartParms.h"
#include "stream/ZvError.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"
#include "trans/PreemptJobOutboundTransaction.h"

namespace {

const char *kWho = "StartCommand::do_command";
const char *kVerify =
    "int StartCommand::verifyUsage(cmStep*, Vector<cmMachine*>*, Vector<string>&, Vector<string>&, "
    "Vector<string>&)";
const char *kStartExt =
    "int StartCommand::start_step_ext(cmStep*, Vector<cmMachine*>*, Vector<string>&, Vector<string>&, "
    "Vector<string>&, Vector<int>&, Vector<unsigned long long>&)";
const char *kAssignExt =
    "int StartCommand::assign_step_ext(cmStep*, UiList<cmMachine>*, Node*, int&, int, ...)";
const char *kReassign = "int StartCommand::reassign_step(cmStep*)";

const char *machineName(cmMachine *m) { return m ? m->name().c_str() : "(none)"; }

// Gathers the nodes in list order, which is the order in which machine entries are dealt out to
// them. The vector holds plain pointers without references, so it is good only while the step's
// nodes stay put.
std::vector<Node *> nodesOf(cmStep *s) {
    std::vector<Node *> out;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) out.push_back(n);
    return out;
}

// Gives the number of machine entries one instance of the node uses up. A count of zero or less
// becomes 1, because the loops over the machine list advance by this value and would otherwise
// hand the same entry to several instances.
int perInstance(Node *n) {
    int k = n->initiatorCount(0);
    return k > 0 ? k : 1;
}

const char *levelName(int level) {
    switch (level) {
        case 0:
            return "Low";
        case 1:
            return "Average";
        case 2:
            return "High";
        default:
            return "Unknown";
    }
}

// Adapters of a machine here are the interfaces themselves; an aggregate would not be one.
bool physical(const ZvAdapter *a) { return a->isType(ZV_ADAPTER_TYPE); }
bool switchAdapter(const ZvAdapter *a) { return a->isType(ZV_SWITCHADAPTER_KIND); }

// Looks only through the machine's own adapter list, by exact name, and gives null when nothing
// matches. assign_step_ext calls it with the machine locked, so the list cannot change under the
// loop.
ZvAdapter *adapterNamed(cmMachine *m, const string &name) {
    for (int i = 0; i < m->adapters().size(); i++)
        if (m->adapters()[i]->adapterName() == name) return m->adapters()[i];
    return nullptr;
}

}  // namespace

StartCommand::~StartCommand() {}

// The first check that fails fixes the answer's code, and later stages run only while it is still
// API_OK. Locks are taken in the order queues, step, machine and released in reverse; each machine
// is locked only for its own check.
int StartCommand::do_command() {
    cm *c = cm::thecm;
    dprintfx(D_FULLDEBUG, 0, "Got Start command\n");
    // parms is the same object as record seen through its real type, so the single release near
    // the end covers both, and parms must not be used after it. A record of another type gives a
    // null parms and is refused as NOT_PROCESSED.
    CmdParms *record = read_request();
    StartParms *parms = record ? dynamic_cast<StartParms *>(record) : nullptr;
    dprintfx(D_FULLDEBUG, 0, "After route of StartParms\n");
    int code = API_OK;
    if (!parms || !initialize_for_usercommand(parms)) {
        dprintfx(D_ALWAYS, 0, "Error found processing Start command\n");
        code = NOT_PROCESSED;
    } else if (!c || !c->external_scheduler) {
        dprintfx(D_ALWAYS, 0, "Internal scheduler on, can't start job.\n");
        code = INTERNAL_SCHEDULER;
    } else if (!senderIsAdministrator()) {
        // The authenticated sender, never the name the record carries.
        dprintfx(D_ALWAYS, 0, "%s not an adminstrator, job start command rejected.\n",
                 stream_->userName().c_str());
        code = NOT_ADMINISTRATOR;
    }
    cmStep *s = nullptr;
    if (code == API_OK) {
        dprintfx(D_FULLDEBUG, 0, "Received Start Command for step %s\n", parms->step_id.c_str());
        dprintfx(D_LOCKING, 0, "%s: Attempting to acquire read lock for global_steppath", kWho);
        // The lookup hands back a reference, which keeps the step alive while the locks are being
        // acquired. It is dropped after both the step and the queues are unlocked.
        s = c->findStepRef(parms->step_id);
        dprintfx(D_LOCKING, 0, "%s: Acquired, and released read lock for global_steppath", kWho);
        if (!s) {
            dprintfx(D_ALWAYS, 0, "Step %s not found by Start command.\n", parms->step_id.c_str());
            code = STEP_UNKNOWN;
        }
    }
    if (s) {
        c->lockQueues(kWho);
        {
            // The inner block ends the mark's life before the queue lock is given up.
            LockOrder::Mark order_mark(LockOrder::STEP, __func__);
            dprintfx(D_LOCKING, 0, "%s: Attempting to lock Step %s for write, value = %d\n", kWho,
                     s->id().c_str(), 0);
            s->contextLock();
            dprintfx(D_LOCKING, 0, "%s: Got Step write lock, value = %d\n", kWho, 1);
            // The state is judged only now, with the queues and the step locked, since it may have
            // changed after the lookup. The step must be queued as well as idle or preempted.
            bool startable = (s->cm_flags & cmStep::QUEUED_STEP) &&
                             (s->state_code == Step::STATE_IDLE || s->state_code == Step::STATE_PREEMPTED);
            if (!startable) {
                dprintfx(D_ALWAYS, 0, "Step %s is not in a valid state to be started.\n", s->id().c_str());
                code = BAD_STATE;
            }
            Machines machines;
            if (code == API_OK) {
                // An idle step goes where the request says; a preempted one back where it was.
                std::vector<cmMachine *> wanted;
                bool named = s->state_code == Step::STATE_IDLE;
                std::vector<string> names;
                if (named) {
                    for (int i = 0; i < parms->machines.size(); i++) names.push_back(parms->machines[i]);
                } else {
                    for (cmMachine *m : s->run().counted_mach) names.push_back(m->name());
                }
                for (const string &n : names) {
                    cmMachine *m = cmMachine::find(n.c_str());
                    if (!m) {
                        dprintfx(D_ALWAYS, 0, "Cannot find machine %s.\n", n.c_str());
                        code = MACHINE_UNAVAILABLE;
                        break;
                    }
                    dprintfx(D_LOCKING, 0, "%s: Requesting lock for machine %s.\n", kWho, n.c_str());
                    m->machineLock(kWho);
                    dprintfx(D_LOCKING, 0, "%s: Acquired lock for machine %s.\n", kWho, n.c_str());
                    // On success check_mach appends the machine, so the list keeps the request's
                    // order and its repeats: A A B stays three entries, one per task. The first
                    // refusal ends the loop and nothing has been placed yet.
                    code = check_mach(s, m, &machines);
                    m->machineUnlock(kWho);
                    dprintfx(D_LOCKING, 0, "%s: Released lock for machine %s.\n", kWho, n.c_str());
                    if (code != API_OK) break;
                }
            }
            if (code == API_OK) {
                if (parms->adapters.size() == 0) {
                    code = start_step(s, &machines);
                } else {
                    // The five lists come from the request and may differ in length, so each index
                    // is tested against its own list. A missing window shows as -1 and missing
                    // memory as 0.
                    for (int i = 0; i < parms->adapters.size(); i++)
                        dprintfx(D_FULLDEBUG, 0,
                                 "Device = %s, Protocol = %s, Subsystem = %s, window = %d, Memory = %llu\n",
                                 parms->adapters[i].c_str(),
                                 i < parms->protocols.size() ? parms->protocols[i].c_str() : "",
                                 i < parms->subsystems.size() ? parms->subsystems[i].c_str() : "",
                                 i < parms->windows.size() ? parms->windows[i] : -1,
                                 i < parms->memory.size() ? parms->memory[i] : 0ULL);
                    code = start_step_ext(s, &machines, parms->adapters, parms->protocols, parms->subsystems,
                                          parms->windows, parms->memory);
                }
            }
            dprintfx(D_LOCKING, 0, "%s: Releasing lock on Step %s , value = %d\n", kWho, s->id().c_str(), 0);
            s->contextUnLock();
        }
        c->unlockQueues(kWho);
        s->rel_ref(nullptr);
        // A start changes what the other steps of the class may find; a refused one nothing.
        if (code == API_OK) c->requestCycle();
    }
    if (record) zv_release_element(record);
    // Every path arrives here, also when no record could be read, so the sender gets an answer to
    // a refusal too. The return value speaks of the exchange, not of whether the step was started.
    reply(code);
    if (!status_) dprintfx(D_ALWAYS, 0, "Error sending ack for Start command.\n");
    return status_;
}

// Decides whether one machine can take an initiator of the step's class and appends it to the list
// only when every test passes. It reads the machine's run classes, so the caller holds the
// machine's lock. Nothing is booked here; start_step_ext does that later.
int StartCommand::check_mach(cmStep *s, cmMachine *m, Machines *machines) {
    const char *mn = m->name().c_str();
    if (!m->onServerPath()) {
        dprintfx(D_ALWAYS, 0, "Machine %s not available.\n", mn);
        return MACHINE_UNAVAILABLE;
    }
    // A step without a class record is refused as NO_INITIATOR through the null rc, the same as a
    // class the machine does not run.
    const char *cls = s->class_rec ? s->class_rec->name().c_str() : "";
    RunClassRec *rc = s->class_rec ? m->find_runclass(cls) : nullptr;
    if (!rc) {
        dprintfx(D_ALWAYS, 0, "Run class %s not found on machine %s.\n", cls, mn);
        return NO_INITIATOR;
    }
    // The class needs at least one initiator left: with max_count 3, a count of 2 passes and a
    // count of 3 is refused.
    if (rc->count.real() >= rc->max_count) {
        dprintfx(D_ALWAYS, 0, "count %d max_count %d.\n", rc->count.real(), rc->max_count);
        dprintfx(D_ALWAYS, 0, "Initiator for class %s not available on machine %s.\n", cls, mn);
        return NO_INITIATOR;
    }
    dprintfx(D_FULLDEBUG, 0, "machine:%s class: %s starter_inuse=%d\n", mn, cls, rc->count.real());
    // A step with a host list skips this test altogether. Otherwise the machine must satisfy the
    // requirements of every node, because at this point its entry has not been dealt to a
    // particular one.
    if (s->host_list.size() == 0) {
        // Each node's text is parsed on its own: it is the user's, never part of a larger text.
        for (Node *n : nodesOf(s)) {
            if (n->requirements.empty()) continue;
            string err;
            Expr *e = scan_named("REQUIREMENTS", n->requirements.c_str(), &err);
            // These starting values stand for failure, so a text that does not parse is refused
            // exactly like one that evaluates to false.
            int r = 0, rcode = -1;
            if (e) {
                rcode = evaluate_bool(e, &r, static_cast<Context *>(m), static_cast<Context *>(s),
                                      static_cast<Context *>(s->cm_job));
                free_expr(e);
            } else {
                dprintfx(D_ALWAYS, 0, "REQUIREMENTS of step %s cannot be parsed: %s\n", s->id().c_str(),
                         err.c_str());
            }
            if (rcode < 0 || !r) {
                dprintfx(D_ALWAYS, 0, "Requirements not met on machine %s.\n", mn);
                return API_REQ_NOT_MET;
            }
        }
    }
    // The initiators of every class in use here (the records are the machine's own).
    int total = 0;
    // The machine's overall limit counts across classes, so a class with room can still be
    // refused. With max_starters 4, a total of 3 passes and a total of 4 is busy.
    for (auto &e : m->runclasspath) total += e.second->count.real();
    if (m->max_starters > total) {
        machines->push_back(m);
        return API_OK;
    }
    dprintfx(D_ALWAYS, 0, "Machine %s busy: total_starters_inuse=%d max_starters=%d\n", mn, total,
             m->max_starters);
    return MACHINE_UNAVAILABLE;
}

// Checks the whole request against the step's nodes before start_step_ext places anything, so a
// refusal here needs no undoing. The order is list size, grouping by machine, network statements,
// then protocols. The communication levels it changes for the check are put back before it
// returns.
int StartCommand::verifyUsage(cmStep *s, Machines *machines, Vector<string> &adapter_names,
                              Vector<string> &protocols, Vector<string> &subsystems) {
    std::vector<Node *> nodes = nodesOf(s);
    const Machines &v = *machines;
    int L = static_cast<int>(v.size());
    // Adapter usages per task. With 4 machine entries and 8 adapter names u is 2, and task 1 owns
    // names 2 and 3. An empty machine list gives 0 instead of a division by zero.
    int u = L ? adapter_names.size() / L : 0;
    int min_tasks = 0, max_tasks = 0, min_inst = 0, max_inst = 0;
    // The bounds are summed in tasks and in instances. A node with 2 to 3 instances of 4
    // initiators each adds 8 and 12 to the task bounds, but 2 and 3 to the instance bounds.
    for (Node *n : nodes) {
        min_tasks += n->minInstances * perInstance(n);
        max_tasks += n->maxInstances * perInstance(n);
        min_inst += n->minInstances;
        max_inst += n->maxInstances;
    }
    if (L < min_tasks || L > max_tasks) {
        dprintfx(D_FULLDEBUG, 0, "%s: Min tasks=%d, Machine List Size=%d, Max tasks=%d\n", kVerify, min_tasks,
                 L, max_tasks);
        return LAYOUT;
    }
    // Each task's usages must name adapters of its own machine.
    auto adaptersOf = [&](int t) {
        // With u at 0 the loop has no turns, so a request without adapters passes.
        for (int j = t * u; j < t * u + u && j < adapter_names.size(); j++)
            if (!v[t]->get_adapter(adapter_names[j])) {
                dprintfx(D_ALWAYS, 0, "Adapter %s could not be found for machine %s\n",
                         adapter_names[j].c_str(), machineName(v[t]));
                return BAD_ADAPTER;
            }
        return API_OK;
    };
    // The entries from p, up to count of them as far as the list goes, name one machine.
    auto sameMachine = [&](int p, int count) {
        // Stops at the end of the list, so a last group that is cut short is compared only as far
        // as it goes.
        for (int j = 1; j < count && p + j < L; j++)
            if (v[p + j] != v[p]) {
                dprintfx(D_FULLDEBUG, 0, "%s: Found Machine %s instead of %d occurances of %s\n", kVerify,
                         machineName(v[p + j]), count, machineName(v[p]));
                return false;
            }
        return true;
    };
    StepVars *sv = s->stepVars();
    // A step without StepVars counts as 0, the strictest grouping. The value 1 takes neither
    // branch below, so its entries are neither grouped nor matched with adapters here.
    int blocking = sv ? sv->blocking : 0;
    if (blocking == 0) {
        std::set<cmMachine *> seen;
        for (int t = 0; t < L; t++) {
            if (int r = adaptersOf(t)) return r;
            // A machine's entries must stand together. A A B passes, while A B A is refused at the
            // third entry because A was seen before and is not the direct predecessor.
            if (t > 0 && v[t] != v[t - 1] && seen.count(v[t])) {
                dprintfx(D_FULLDEBUG, 0, "%s: Out of order node %s (follows %s)\n", kVerify,
                         machineName(v[t]), machineName(v[t - 1]));
                return OUT_OF_ORDER;
            }
            seen.insert(v[t]);
        }
        // As each machine's entries are contiguous by now, the number of different machines is
        // compared with the instance bounds, not with the task bounds.
        int distinct = static_cast<int>(seen.size());
        if (distinct < min_inst || distinct > max_inst) {
            dprintfx(D_FULLDEBUG, 0, "%s: Min node instances=%d, Node list size=%d, Max node instances=%d\n",
                     kVerify, min_inst, distinct, max_inst);
            return LAYOUT;
        }
        int p = 0;
        for (Node *n : nodes) {
            int k = perInstance(n);
            for (int i = 0; i < n->maxInstances && p < L; i++) {
                // Neighbouring instances must be on different machines, also across two nodes.
                // With two tasks per instance, A A B B passes, while A A A A is refused at entry 2
                // because entry 1 is A as well.
                if (p > 0 && v[p] == v[p - 1]) {
                    dprintfx(D_FULLDEBUG, 0, "%s: Machine %s assigned to node after  %s\n", kVerify,
                             machineName(v[p]), machineName(v[p - 1]));
                    return LAYOUT;
                }
                if (!sameMachine(p, k)) return LAYOUT;
                p += k;
            }
        }
    } else if (blocking != 1) {
        // sv cannot be null here, since a null one gave blocking 0. A factor below 1 is raised to
        // 1 so that p moves on with each block.
        int factor = sv->blocking_factor > 0 ? sv->blocking_factor : 1;
        for (int t = 0; t < L; t++)
            if (int r = adaptersOf(t)) return r;
        int p = 0;
        for (Node *n : nodes)
            for (int i = 0; i < n->maxInstances && p < L; i++) {
                // Only the inside of a block is compared, so a later block may return to an
                // earlier machine. With factor 2, A A B B A A passes and A B is refused.
                if (!sameMachine(p, factor)) return LAYOUT;
                p += factor;
            }
    }
    // The network statements, checked on each node's machines.
    int p = 0, code = API_OK;
    int reqs = s->adapter_requirements.count();
    for (Node *n : nodes) {
        // Holds one entry per instance, not per task: from A A B B with two tasks per instance the
        // list becomes A and B, and each is checked once for this node.
        Machines list;
        for (int i = 0; i < n->maxInstances && p < L; i++) {
            dprintfx(D_NEGOTIATE | D_FULLDEBUG, 0, "%s tmp_run_list:mach_list[%d] = %s added to node\n",
                     kVerify, p, machineName(v[p]));
            list.push_back(v[p]);
            p += perInstance(n);
        }
        // The original levels in list order, needed because the loop below may overwrite them in
        // the step's own requirements.
        std::vector<int> levels;
        bool forced = false;
        if (reqs) {
            UiLink<AdapterReq> *ac = nullptr;
            for (AdapterReq *r = s->adapter_requirements->first(ac); r;
                 r = s->adapter_requirements->next(ac)) {
                dprintfx(D_FULLDEBUG, 0, "Service Class = %s\n", levelName(r->comm_level));
                levels.push_back(r->comm_level);
                if (r->subsystem == 1 && r->comm_level != 1) {
                    r->comm_level = 1;
                    forced = true;
                }
            }
            if (forced) dprintfx(D_FULLDEBUG, 0, "One or more network statements was changed to AVERAGE\n");
            Scheduler *sch = cm::thecm->getScheduler();
            for (cmMachine *m : list) {
                m->machineLock(kVerify);
                // The check runs under the machine's lock. Without a scheduler object it counts as
                // failed, so a step with network statements is then refused.
                int ok = sch ? sch->check_adapter_usage(s, m, n, 0, s->mplID()) : 0;
                m->machineUnlock(kVerify);
                if (!ok) {
                    code = API_REQ_NOT_MET;
                    break;
                }
            }
        }
        s->mplID(0);
        if (forced) {
            dprintfx(
                D_ALWAYS, 0,
                "COMM_LEVEL of network statements in %s was forced to AVERAGE because external scheduler is "
                "active\n",
                s->id().c_str());
            // The levels go back before the result is looked at, so a refused step keeps its own
            // values too. This walk visits the requirements in the same order as the one that
            // saved them, which is what matches levels[i] to its record.
            UiLink<AdapterReq> *ac = nullptr;
            size_t i = 0;
            for (AdapterReq *r = s->adapter_requirements->first(ac); r && i < levels.size();
                 r = s->adapter_requirements->next(ac))
                r->comm_level = levels[i++];
        }
        if (code == API_REQ_NOT_MET) {
            dprintfx(D_ALWAYS, 0, "%s: Adapter check returns API_REQ_NOT_MET \n", kVerify);
            return code;
        }
    }
    // Without protocols there is nothing further to compare. This is the way out for start_step,
    // which passes empty lists.
    int np = protocols.size();
    if (np == 0) {
        dprintfx(D_ALWAYS, 0, "%s Node check OK.  No adapter resources being assigned.  Returning API_OK\n",
                 kVerify);
        return API_OK;
    }
    dprintfx(D_FULLDEBUG, 0, "%s: Protocols = %d, Machines = %d\n", kVerify, np, L);
    // Without whole per-task groups no task's usages can be told apart.
    if (u == 0 || np % u != 0) return PROTOCOL_COUNT;
    // Task 0 sets the pattern for the others. With u at 2, MPI KOMI MPI KOMI passes, while MPI
    // KOMI KOMI MPI is refused at task 1, usage 0. The index t * u + j finds usage j of task t.
    for (int t = 1; t * u < np; t++)
        for (int j = 0; j < u && t * u + j < np; j++)
            if (protocols[t * u + j] != protocols[j]) {
                dprintfx(D_ALWAYS, 0,
                         "Window %d on task %d has protocol %s but previous tasks had protocol\n", j, t,
                         protocols[t * u + j].c_str());
                return PROTOCOL_MISMATCH;
            }
    // The positions matter: the tests for exclusive use below address MPI_KOMI as slot 2 and PVM
    // as slot 3, so a reordering here must be carried over there.
    static const char *const kSlots[] = {"MPI", "KOMI", "MPI_KOMI", "PVM"};
    string slot[4];
    for (int i = 0; i < np; i++) {
        int k = 0;
        while (k < 4 && strcasecmp(protocols[i].c_str(), kSlots[k]) != 0) k++;
        if (k == 4) return UNKNOWN_PROTOCOL;
        // slot[k] holds the subsystem first given for protocol k, and an empty string means none
        // so far. MPI with US and later MPI with IP is refused, while MPI with US next to KOMI
        // with IP is not, because the slots are separate.
        const string sub = i < subsystems.size() ? subsystems[i] : string();
        if (slot[k].empty()) {
            slot[k] = sub;
        } else if (slot[k] != sub) {
            dprintfx(D_ALWAYS, 0, "The protocol for %s communication is specified as both IP and User\n",
                     protocols[i].c_str());
            return PROTOCOL_SUBSYSTEMS;
        }
    }
    // MPI and KOMI may be used together, but MPI_KOMI must be alone, and so must PVM in the test
    // after this one.
    if (!slot[2].empty() && (!slot[0].empty() || !slot[1].empty() || !slot[3].empty())) {
        dprintfx(D_ALWAYS, 0, "MPI_KOMI cannot be specified with any other protocol\n");
        return PROTOCOL_ALONE;
    }
    if (!slot[3].empty() && (!slot[0].empty() || !slot[1].empty() || !slot[2].empty())) {
        dprintfx(D_ALWAYS, 0, "PVM cannot be specified with any other protocol\n");
        return PROTOCOL_ALONE;
    }
    for (const string &sub : slot)
        if (!sub.empty() && strcasecmp(sub.c_str(), "US") != 0 && strcasecmp(sub.c_str(), "IP") != 0) {
            dprintfx(D_ALWAYS, 0, "%s is an unrecognized protocol\n", sub.c_str());
            return BAD_SUBSYSTEM;
        }
    dprintfx(D_ALWAYS, 0, "%s successful\n", kVerify);
    return API_OK;
}

// Empty lists make u zero in start_step_ext, which then places the nodes through assign_step and
// lets the step's own adapter requirements decide instead of the request.
int StartCommand::start_step(cmStep *s, Machines *machines) {
    Vector<string> names, protocols, subsystems;
    Vector<int> windows;
    Vector<unsigned long long> memory;
    return start_step_ext(s, machines, names, protocols, subsystems, windows, memory);
}

// Called with the queues and the step locked but no machine locked, because it and its helpers
// lock machines one at a time. It works in stages: verify, place, confirm the run classes, book,
// hand over. Any failure after placing has begun goes through unplace.
int StartCommand::start_step_ext(cmStep *s, Machines *machines, Vector<string> &adapter_names,
                                 Vector<string> &protocols, Vector<string> &subsystems, Vector<int> &windows,
                                 Vector<unsigned long long> &memory) {
    dprintfx(D_FULLDEBUG, 0, "%s: %s\n", kStartExt, s->id().c_str());
    // For a preempted step the machine and adapter lists play no part; reassign_step uses what the
    // step held before. The schedd is told to resume only after that has succeeded.
    if (s->state_code == Step::STATE_PREEMPTED) {
        int r = reassign_step(s);
        if (r == API_OK && s->schedd_machine)
            s->schedd_machine->queueTransaction("schedd", 0, new ResumeJobOutboundTransaction(s),
                                                SOCKET_STREAM);
        return r;
    }
    std::vector<Node *> nodes = nodesOf(s);
    // Nothing could be placed: answering "started" would leave the step idle for good.
    if (nodes.empty()) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot start step %s.  rc = %d\n", kStartExt, s->id().c_str(), LAYOUT);
        return LAYOUT;
    }
    const Machines &v = *machines;
    int L = static_cast<int>(v.size());
    int u = L ? adapter_names.size() / L : 0;
    if (int r = verifyUsage(s, machines, adapter_names, protocols, subsystems)) return r;

    // The nodes' instances on their machines, in the request's order.
    Machines placed;
    // p runs over machine entries and usage over adapter entries, both across all nodes.
    // assign_step_ext advances usage by reference: a first node with 2 instances of 2 tasks and 1
    // usage each leaves it at 4 for the second node.
    int p = 0, usage = 0, code = API_OK;
    for (Node *n : nodes) {
        Machines list;
        int k = perInstance(n);
        for (int i = 0; i < n->maxInstances && p < L; i++) {
            cmMachine *m = v[p];
            list.push_back(m);
            // Must come before the assign call below, which finds the machine's usage record in
            // the node through findMachine.
            n->addMachine(m);
            placed.push_back(m);
            dprintfx(D_NEGOTIATE | D_FULLDEBUG, 0, "mach_list[%d] = %s added to node\n", p,
                     m->name().c_str());
            dprintfx(D_FULLDEBUG, 0, "(%d) %s (%s)\n", p, m->name().c_str(),
                     s->node_usage == 3 ? "NOT SHARED" : "SHARED");
            p += k;
        }
        code = u == 0 ? assign_step(s, &list, n)
                      : assign_step_ext(s, &list, n, usage, u, adapter_names, protocols, subsystems, windows,
                                        memory);
        // placed already contains the machines of the node that failed, so unplace clears that
        // node as well as the earlier ones.
        if (code != API_OK) break;
    }
    // Booked once per machine, so that the step's end gives back exactly this; a class a node's
    // report dropped since the check is a refusal, not the negotiator's end.
    if (code == API_OK) {
        // All machines are confirmed before the first is charged. unplace gives back adapters and
        // machines but no charge, so a refusal in the middle of booking could not be undone by it.
        for (cmMachine *m : placed) {
            m->machineReadLock(kStartExt);
            bool known = s->class_rec && m->find_runclass(s->class_rec->name().c_str());
            m->machineUnlock(kStartExt);
            if (!known) {
                dprintfx(D_ALWAYS, 0, "Run class %s not found on machine %s.\n",
                         s->class_rec ? s->class_rec->name().c_str() : "", m->name().c_str());
                code = NO_INITIATOR;
                break;
            }
        }
    }
    if (code == API_OK) {
        for (cmMachine *m : placed) {
            s->charge(m);
            m->machineReadLock(kStartExt);
            RunClassRec *rc = m->find_runclass(s->class_rec->name().c_str());
            dprintfx(D_NEGOTIATE | D_FULLDEBUG, 0,
                     "Runclass count %d, machine steps running %d, machine tasks running %d\n",
                     rc ? rc->count.real() : 0, m->steps_running.real(), m->tasks_running.real());
            m->machineUnlock(kStartExt);
        }
    } else {
        unplace(s, placed);
    }
    // Runs after success and after unplace alike, because both have changed which machines the
    // nodes hold.
    s->refreshMachineList();
    if (code != API_OK) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot start step %s.  rc = %d\n", kStartExt, s->id().c_str(), code);
        return code;
    }
    s->mplID(0);
    cm::thecm->start_step(s);
    dprintfx(D_FULLDEBUG, 0, "Started step %s\n", s->id().c_str());
    return API_OK;
}

// Takes back what the placing loop did, including a half-finished node. It does not touch
// initiator counts, so it may be used only before charge has run.
void StartCommand::unplace(cmStep *s, const Machines &placed) {
    const char *who = "void StartCommand::unplace(cmStep*)";
    // A negative id is taken as 0, the value the placing code uses when it takes usages.
    int mpl = s->mplID() < 0 ? 0 : s->mplID();
    std::set<cmMachine *> done;
    for (cmMachine *m : placed) {
        // placed has one entry per instance, so a machine can appear repeatedly. The first visit
        // clears it from all nodes, and later ones are skipped.
        if (!done.insert(m).second) continue;
        m->machineLock(who);
        for (Node *n : nodesOf(s)) {
            if (NodeMachineUsage *u = n->findMachine(m)) {
                // Index 0 is read each time because removeAdapter shortens the list; a rising
                // index would skip entries. The usage is released before its adapter is removed,
                // as it is found by position.
                while (u->adapterCount() > 0) {
                    ZvAdapter *a = u->adapterAt(0);
                    if (ZvAdapterUsage *au = u->adapterUsageAt(0)) a->release(au, mpl);
                    u->removeAdapter(a);
                }
            }
            n->removeMachine(m->name());
        }
        m->machineUnlock(who);
    }
}

// Places a node when the request names no adapters. A failed adapter take is only logged in
// assign_step_to_mach, so the result is API_OK in any case.
int StartCommand::assign_step(cmStep *s, Machines *machines, Node *node) {
    int k = perInstance(node);
    s->mplID(0);
    int i = 0;
    for (cmMachine *m : *machines) assign_step_to_mach(s, node, k, m, i++);
    return API_OK;
}

// Takes the machine's lock itself for the length of the adapter take. A machine without a usage
// record in the node is passed over, and i serves only the trace line.
void StartCommand::assign_step_to_mach(cmStep *s, Node *node, int k, cmMachine *m, int i) {
    const char *who = "void StartCommand::assign_step_to_mach(cmStep*, Node*, int, cmMachine*, int)";
    dprintfx(D_LOCKING, 0, "%s: Requesting lock for machine %s.\n", who, m->name().c_str());
    m->machineLock(who);
    dprintfx(D_LOCKING, 0, "%s: Acquired lock for machine %s.\n", who, m->name().c_str());
    NodeMachineUsage *u = node->findMachine(m);
    // Taken per instance: the same machine may hold more than one of the node's instances.
    if (u && !s->takeAdapters(m, node, u, 1))
        dprintfx(D_ALWAYS, 0, "Step %s: an adapter use could not be taken on machine %s\n", s->id().c_str(),
                 m->name().c_str());
    dprintfx(D_NEGOTIATE | D_FULLDEBUG, 0, "Machine %s assigned to step %s as machine %d, not shared = %d\n",
             m->name().c_str(), s->id().c_str(), i, s->node_usage == 3 ? 1 : 0);
    (void)k;
    m->machineUnlock(who);
    dprintfx(D_LOCKING, 0, "%s: Released lock for machine %s.\n", who, m->name().c_str());
}

// Gives each instance the next k * u entries of the flat lists. On a refusal it unlocks the
// machine and returns at once, leaving the usages taken so far for start_step_ext to undo through
// unplace.
int StartCommand::assign_step_ext(cmStep *s, Machines *machines, Node *node, int &usage, int u,
                                  Vector<string> &adapter_names, Vector<string> &protocols,
                                  Vector<string> &subsystems, Vector<int> &windows,
                                  Vector<unsigned long long> &memory) {
    int k = perInstance(node);
    dprintfx(
        D_FULLDEBUG, 0,
        "%s: Processing %d node instances, %d tasks per node instance, each task using %d adapter usages, "
        "starting with %d\n",
        s->id().c_str(), static_cast<int>(machines->size()), k, u, usage);
    for (cmMachine *m : *machines) {
        dprintfx(D_FULLDEBUG, 0, "Locate usage for %s on %p\n", m->name().c_str(), static_cast<void *>(node));
        m->machineLock(kAssignExt);
        NodeMachineUsage *nu = node->findMachine(m);
        // With 2 tasks and 2 usages per task, the first machine gets entries 0 to 3 and the second
        // 4 to 7. n restarts for each machine while usage carries on.
        for (int n = 0; n < k * u && usage < adapter_names.size(); n++, usage++) {
            const string &name = adapter_names[usage];
            ZvAdapter *a = adapterNamed(m, name);
            int code = API_OK;
            if (!a) {
                dprintfx(D_ALWAYS, 0, "Adapter %s could not be found for machine %s\n", name.c_str(),
                         m->name().c_str());
                code = BAD_ADAPTER;
            } else if (!physical(a)) {
                dprintfx(D_ALWAYS, 0,
                         "Adapter %s on machine %s is not a physical adapter.  Only physical adapters can be "
                         "assigned to a step\n",
                         name.c_str(), m->name().c_str());
                code = BAD_ADAPTER;
            }
            const string sub = usage < subsystems.size() ? subsystems[usage] : string();
            // US is accepted only on a switch adapter; other subsystems may use any physical one.
            if (code == API_OK && sub == "US" && !switchAdapter(a)) {
                dprintfx(D_ALWAYS, 0, "Non-switch adapter requested\n");
                code = BAD_SUBSYSTEM;
            }
            if (code != API_OK) {
                m->machineUnlock(kAssignExt);
                return code;
            }
            // The reference that comes with new belongs to this loop and is dropped on both ways
            // out: after a refused take and after the usage was added to the node.
            ZvAdapterUsage *au = new ZvAdapterUsage();
            au->adapterName(a->adapterName());
            au->protocol(usage < protocols.size() ? protocols[usage] : string());
            au->subsystem(sub);
            au->exclusive(0);
            au->interfaceAddress(a->interfaceAddress());
            // Numbers the usage within its task: with u at 2, n running 0 1 2 3 gives 0 1 0 1.
            au->instance(u ? n % u : 0);
            // Window and memory are set for US alone. Entries missing from the lists become window
            // -1 and memory 0.
            if (sub == "US") {
                au->window(usage < windows.size() ? windows[usage] : -1);
                au->memory(usage < memory.size() ? memory[usage] : 0ULL);
            }
            dprintfx(
                D_FULLDEBUG, 0,
                "%s: %s: Device = %s, Protocol = %s, Subsystem = %s, Window = %d, Memory = %llu, instance = "
                "%d\n",
                kAssignExt, a->adapterName().c_str(), name.c_str(), au->protocol().c_str(), sub.c_str(),
                au->window(), au->memory(), au->instance());
            // Taken on the adapter as the step's end gives it back.
            if (ZvError *e = a->takeUsage(au, 0)) {
                // The error object is this caller's to delete. As the take failed, the usage is
                // never added to the node, so unplace will not release something that was not
                // taken.
                e->explain(D_ALWAYS);
                delete e;
                au->rel_ref(nullptr);
                m->machineUnlock(kAssignExt);
                return API_REQ_NOT_MET;
            }
            // Added only after a successful take, which keeps the node's record equal to what the
            // adapter has given out; unplace relies on that.
            if (nu) nu->addAdapter(a, au);
            au->rel_ref(nullptr);
        }
        m->machineUnlock(kAssignExt);
    }
    return API_OK;
}

void StartCommand::decrement_preempted_initiators(cmStep *s) {
    // The preempted trees' own dequeue lowers each machine's count by the step's initiators there.
    cm::thecm->dequeue_step(s);
}

// Puts a preempted step back on its counted machines in two parts: tests that may refuse, then
// changes that run to the end. A new test belongs before the dequeue, since nothing after it is
// rolled back.
int StartCommand::reassign_step(cmStep *s) {
    cm *c = cm::thecm;
    std::vector<cmStep *> waiting = c->systemPreempted();
    // A preempted state alone is not enough: the step must also be on the system preempted queue,
    // otherwise the answer is STEP_UNKNOWN.
    if (std::find(waiting.begin(), waiting.end(), s) == waiting.end()) {
        dprintfx(D_ALWAYS, 0,
                 " could not find step %s on system preempted steps queue. Request to restart step will be "
                 "ignored\n",
                 s->id().c_str());
        return STEP_UNKNOWN;
    }
    // Everything is checked before anything changes: a refusal leaves the step preempted where it
    // is, with its preempted initiators still counted.
    if (Scheduler *sch = c->getScheduler(); sch && s->adapter_requirements && s->adapter_requirements.count())
        for (Node *n : nodesOf(s))
            for (cmMachine *m : s->run().counted_mach) {
                // counted_mach covers the machines of all nodes together, so pairs in which this
                // node has nothing on the machine are skipped.
                if (!n->findMachine(m)) continue;
                dprintfx(D_LOCKING, 0, "%s: Requesting lock for machine %s.\n", kReassign, m->name().c_str());
                m->machineLock(kReassign);
                int ok = sch->check_adapter_usage(s, m, n, 0, 0);
                m->machineUnlock(kReassign);
                dprintfx(D_LOCKING, 0, "%s: Released lock for machine %s.\n", kReassign, m->name().c_str());
                if (!ok) {
                    dprintfx(D_ALWAYS, 0, "%s: Adapter check returns API_REQ_NOT_MET \n", kReassign);
                    return API_REQ_NOT_MET;
                }
            }
    if (!s->fitsAgain()) {
        dprintfx(D_ALWAYS, 0, "Step %s does not fit on its machines again.\n", s->id().c_str());
        return NO_INITIATOR;
    }
    // The step leaves the queues in its preempted state first; only then do its resources and
    // state change, and enqueue_step files it under the new state. Changing the state earlier
    // would make the dequeue work on a step that no longer looks preempted.
    decrement_preempted_initiators(s);
    s->preemptingStepId = string();
    // Printed before changeState, so that state_code still shows the old state as the current one.
    dprintfx(D_FULLDEBUG, 0, "%s state change %s(old)->%s(cur)->%s(new)\n", s->id().c_str(),
             Step::stateName(s->state_before_preempt), Step::stateName(s->state_code),
             Step::stateName(Step::STATE_RESUME_PENDING));
    s->mplID(0);
    s->resume_used_resources();
    s->changeState(Step::STATE_RESUME_PENDING);
    c->enqueue_step(s);
    // Nothing is booked in this loop; it reports the counts after the step was queued again, which
    // is why a read lock is enough.
    for (cmMachine *m : s->run().counted_mach) {
        m->machineReadLock(kReassign);
        RunClassRec *rc = s->class_rec ? m->find_runclass(s->class_rec->name().c_str()) : nullptr;
        dprintfx(D_NEGOTIATE | D_FULLDEBUG, 0, "Machine %s reassigned to step %s with %d processors\n",
                 m->name().c_str(), s->id().c_str(), s->initiatorsOn(m));
        dprintfx(D_NEGOTIATE | D_FULLDEBUG, 0,
                 "runclass_rec->count %d, cm_machine->steps_running %d, cm_machine->tasks_running %d,\n",
                 rc ? rc->count.real() : 0, m->steps_running.real(), m->tasks_running.real());
        m->machineUnlock(kReassign);
    }
    return API_OK;
}
