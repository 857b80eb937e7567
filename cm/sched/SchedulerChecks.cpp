// The scheduler's resource-set and adapter checks of a node on a machine, and the resource
// inventory logs of a cycle.
#include "ClassRec.h"
#include "Scheduler.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvResource.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "sched/Accumulator.h"
#include "stream/ZvError.h"

// The check is skipped only when the step asks for no resource set and the machine supports none.
// Either one alone is enough to run it, and a step without rset_req counts as RSET_ABSENT.
bool Scheduler::rsetChecked(cmStep *s, cmMachine *m) {
    int type = s->rset_req ? s->rset_req->requestType() : RSetReq::RSET_ABSENT;
    return !(type == RSetReq::RSET_ABSENT && m->rset_support_type() == RSetReq::RSET_ABSENT);
}

// True when at least one of the two affinities is preferred and neither is required. Memory PREF
// with sni REQ gives false: the first clause fails on the REQ and the second on the missing sni
// PREF. check_resources and get_free_machine_slots use this to carry on after a failed
// resource-set check.
bool Scheduler::affinityOnlyPreferred(cmStep *s) {
    if (!s->rset_req) return false;
    const McmReq &r = s->rset_req->mcmReq();
    return (r.mem_affinity() == McmReq::MCM_MEM_PREF && r.sni_affinity() != McmReq::MCM_SNI_REQ) ||
           (r.sni_affinity() == McmReq::MCM_SNI_PREF && r.mem_affinity() != McmReq::MCM_MEM_REQ);
}

// Runs the Machine_Allocation overload on a local allocation, so the caller gets the count without
// having to own an allocation. Usages reach that allocation only when the argument when is 0; with
// other values keep receives nothing.
int Scheduler::check_rset_usage(Node *node, cmMachine *m, std::vector<CpuUsage *> *keep, int when) {
    Machine_Allocation a;
    a.machine = m;
    int rc = check_rset_usage(node, &a, when);
    // release() passes ownership of the raw pointers to whoever owns keep, who must delete them.
    // Without keep they are freed together with the local allocation.
    if (keep)
        for (std::unique_ptr<CpuUsage> &u : a.cpu_usages) keep->push_back(u.release());
    return rc;
}

// A result below 1 means the adapters cannot serve the step; a positive one is an upper bound that
// get_free_machine_slots applies to its slot count.
int Scheduler::check_adapter_usage(cmStep *s, cmMachine *m, Node *node, int when, int mpl) {
    ZvCluster *c = ZvConfig::this_cluster;
    bool pst3 = c && c->preempt_support_type == 3;
    // The level survives only with a cluster whose scheduler_type is 0 and whose
    // preempt_support_type is not 3. The callers' 2 therefore becomes 0 under scheduler_type 1.
    if (pst3 || !c || c->scheduler_type != 0) mpl = 0;
    dprintfx(D_NEGOTIATE, 0, " checking adapters on machine %s to service step %s for mpl %d \n",
             m->name().c_str(), s->id().c_str(), mpl);
    if (pst3) {
        // The largest int works as no limit here: a caller taking the minimum of its slots and
        // this value keeps its slots unchanged.
        if (s->state_code == Step::STATE_PREEMPTED || s->state_code == Step::STATE_PREEMPT_PENDING)
            return 2147483647;
        if (when == 4) when = 0;
    }
    int r;
    // An idle step, or a when of 1 to 3, is matched against the machine's adapters by requirement.
    // Otherwise only the adapters recorded in the node's usage of this machine are asked.
    if (s->state_code == Step::STATE_IDLE || when == 1 || when == 2 || when == 3)
        r = check_au_for_nonstarted_job(s, m, node, when, mpl);
    else
        r = check_au_for_started_job(s, m, node, when, mpl);
    if (r < 1) {
        dprintfx(D_NEGOTIATE, 0, "adapter on machine %s cannot service step %s for mpl %d \n",
                 m->name().c_str(), s->id().c_str(), mpl);
        dprintfx(D_NEGOTIATE, 0, "check_adapter_usage FAILS \n");
    } else {
        dprintfx(D_NEGOTIATE, 0, " adapter on machine %s can service step %s for mpl %d \n",
                 m->name().c_str(), s->id().c_str(), mpl);
        dprintfx(D_NEGOTIATE, 0, "check_adapter_usage PASSES \n");
    }
    return r;
}

// Adds up the requirements covered by each adapter that can serve, until all are covered, and
// returns the smallest count among those adapters. With two requirements, one adapter answering 4
// and another 3, each covering one, the result is 3; if only one requirement is covered it is 0.
// With no requirements the result is the largest int.
int Scheduler::check_au_for_nonstarted_job(cmStep *s, cmMachine *m, Node *node, int when, int mpl) {
    ZvError *error = nullptr;
    int best = 2147483647;
    m->initCanService();
    int wanted = s->adapter_requirements.count();
    if (s->adapter_requirements) {
        UiLink<AdapterReq> *ac = nullptr;
        // The satisfied marks sit on the step's requirements, which the checks of different
        // machines share, so they are zeroed before this machine's adapters are asked.
        for (AdapterReq *r = s->adapter_requirements->first(ac); r; r = s->adapter_requirements->next(ac))
            r->satisfied = 0;
    }
    int served = 0;
    for (int i = 0; i < m->adapters().size(); i++) {
        ZvAdapter *a = m->adapters()[i];
        // Once everything is covered, the remaining adapters are not asked, only told to clear
        // their requirements, and they cannot lower best.
        if (served >= wanted) {
            a->clearReqs();
            continue;
        }
        dprintfx(D_NEGOTIATE, 0, "calling canService for step %s on  adapter %s  with mpl %d  \n",
                 s->id().c_str(), a->adapterName().c_str(), mpl);
        // The call may leave an error object behind. This method owns it and deletes it on both
        // exits, explaining it in the log only on failure.
        int n = a->canService(node, when, error, 1);
        if (n > 0) {
            served += a->reqCount();
            if (n < best) best = n;
        }
    }
    if (served >= wanted) {
        dprintfx(D_NEGOTIATE, 0,
                 "%s: adapters on machine %s can service adapter requirements for step in mpl %d.\n",
                 s->id().c_str(), m->name().c_str(), mpl);
        delete error;
        return best;
    }
    dprintfx(D_NEGOTIATE, 0,
             "%s: adapters on machine %s cannot service adapter requirements for step in mpl %d.\n",
             s->id().c_str(), m->name().c_str(), mpl);
    if (error) {
        error->explain(D_NEGOTIATE);
        delete error;
    }
    return 0;
}

// One adapter answering 0 refuses the step at once; otherwise the answer of the last adapter asked
// is returned. A null node, or a node with no usage of this machine, gives 0 and so counts as a
// failure.
int Scheduler::check_au_for_started_job(cmStep *s, cmMachine *m, Node *node, int when, int mpl) {
    NodeMachineUsage *u = node ? node->findMachine(m) : nullptr;
    int r = 0;
    for (int i = 0; u && i < u->adapterCount(); i++) {
        ZvAdapter *a = u->adapterAt(i);
        // Adapters in the usage that the machine does not list are passed over. If that leaves
        // none, r stays 0 and the check fails.
        if (!m->hasAdapter(a)) continue;
        dprintfx(D_NEGOTIATE, 0,
                 " calling canServiceStartedJob for step %s on machine %s adapter %s mpl %d \n",
                 s->id().c_str(), m->name().c_str(), a->adapterName().c_str(), mpl);
        r = a->canServiceStartedJob(u->adapterUsageAt(i), when, mpl);
        if (r == 0) {
            dprintfx(D_FULLDEBUG, 0,
                     " canServiceStartedJob failed for step %s on machine %s adapter %s mpl %d   \n",
                     s->id().c_str(), m->name().c_str(), a->adapterName().c_str(), mpl);
            return 0;
        }
    }
    return r;
}

// ---------------------------------------------------------------- inventory logs

namespace {

const unsigned long long kInventory = D_NEGOTIATE | D_FULLDEBUG;

// Names are compared without regard to case. Without a cluster the answer is false, so resources
// are then logged as not scheduled by.
bool schedulesBy(const string &name) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return false;
    for (int i = 0; i < c->schedule_by_resources.size(); i++) {
        const SimpleVector<string> &v = c->schedule_by_resources;
        if (v[i].compare_nocase(name.c_str()) == 0) return true;
    }
    return false;
}

void resourceLine(ZvResource *r, unsigned long long used) {
    unsigned long long total = r->total();
    // Both values are unsigned, so a use above the total would wrap: total 4 and used 6 must print
    // avail=0.
    unsigned long long avail = used > total ? 0 : total - used;
    dprintfx(kInventory, 0, "CONS| \t%s:  avail=%lld, total=%lld %s\n", r->name().c_str(),
             static_cast<long long>(avail), static_cast<long long>(total),
             schedulesBy(r->name()) ? " " : "(NOT scheduling by)");
    if (used != 0) dprintfx(kInventory, 0, "CONS| %s\n", r->usageString().c_str());
}

}  // namespace

void Scheduler::consumableResourceInventoryForMachine(cmMachine *m) {
    if (!dprintf_flag_is_set(kInventory)) return;
    dprintfx(kInventory, 0, "CONS| Consumable Resource inventory for machine %s: \n", m->name().c_str());
    int cur = 0;
    // Machine resources are logged by their maximum use, while the cluster's inventory logs the
    // real use. The cursor cur carries the position from getFirstResource to getNextResource.
    for (ZvResource *r = m->getFirstResource(cur); r; r = m->getNextResource(cur))
        resourceLine(r, r->get_max_used());
    dprintfx(kInventory, 0, "CONS| Consumable Resource inventory for machine %s completed\n",
             m->name().c_str());
}

void Scheduler::consumableResourceInventoryForCluster() {
    if (!dprintf_flag_is_set(kInventory)) return;
    dprintfx(kInventory, 0, "CONS| Consumable Resource inventory for cluster:\n");
    if (ZvCluster *c = ZvConfig::this_cluster) {
        int cur = 0;
        for (ZvResource *r = c->getFirstResource(cur); r; r = c->getNextResource(cur))
            resourceLine(r, r->usage().real());
    }
    dprintfx(kInventory, 0, "CONS| Consumable Resource inventory for cluster completed\n");
}

// Returning early when the flags are off also spares the canService calls, whose result x serves
// only the log.
void Scheduler::printResourceInventoryForMachine(cmMachine *m) {
    if (!dprintf_flag_is_set(kInventory)) return;
    const SimpleVector<ZvAdapter *> &as = m->adapters();
    if (as.size()) {
        dprintfx(D_NEGOTIATE, 0, "adapter list size is %d\n", as.size());
        for (int i = 0; i < as.size(); i++) {
            ZvAdapter *a = as[i];
            // The cast picks the log format: only a switch adapter can report its available
            // windows.
            ZvSwitchAdapter *sw = dynamic_cast<ZvSwitchAdapter *>(a);
            int x = a->canService(0, 0, 1);
            if (sw)
                dprintfx(D_NEGOTIATE, 0,
                         "adapter_name %s, type %s, use count=%d, x=%d, isCurrent=%d, windows = %d, memory = "
                         "%llu.\n",
                         a->adapterName().c_str(), a->networkType().c_str(), a->uses(0), x,
                         a->isCurrent() ? 1 : 0, sw->windowsAvailable(), 0ULL);
            else
                dprintfx(D_NEGOTIATE, 0, "adapter_name %s, type %s, use count=%d, x=%d, isCurrent=%d\n",
                         a->adapterName().c_str(), a->networkType().c_str(), a->uses(0), x,
                         a->isCurrent() ? 1 : 0);
        }
    }
    consumableResourceInventoryForMachine(m);
}

// The consumables come first because they need no cm object; without one the method ends before
// the class lines.
void Scheduler::printResourceInventoryForCluster() {
    if (!dprintf_flag_is_set(kInventory)) return;
    consumableResourceInventoryForCluster();
    dprintfx(D_NEGOTIATE, 0, "Resource inventory: \n");
    cm *c = cm::thecm;
    if (!c) return;
    const char *who = "static void Scheduler::printResourceInventoryForCluster()";
    // The state and the lock count in this line are fixed text, not read from the mutex.
    dprintfx(D_LOCKING, 0,
             "LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared locks\n", who,
             "classpath", "unknown", 0);
    // The guard holds the mutex until the method returns, so the records stay locked during the
    // loop and the release message below is logged while the lock is still held.
    std::lock_guard<std::mutex> hold(c->classRecordsLock());
    dprintfx(D_LOCKING, 0, "%s:  Got %s write lock.\n", who, "classpath");
    for (auto &e : c->classRecords())
        dprintfx(D_NEGOTIATE, 0, "\t\tClass (%s):  # of node(s) %d, # of init(s) %d\n", e.first.c_str(),
                 e.second->free_nodes.real(), e.second->free_inits.real());
    dprintfx(D_LOCKING, 0, "LOCK: (%s) Releasing lock on %s.\n", who, "classpath");
}
