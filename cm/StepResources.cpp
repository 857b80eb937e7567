// What a step holds of its machines beyond initiators: the consumable resources of the machine
// and of the cluster, the CPUs its resource sets got, and its adapter uses. One charge and one
// release per machine, whatever way the step reaches or leaves it.
#include <algorithm>

#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/cmCpuManager.h"
#include "machine/cmMcmManager.h"
#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Task.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvResource.h"
#include "stream/ZvError.h"

namespace {
const unsigned long long kCons = D_RESOURCE | D_FULLDEBUG;
}

// One task asking for more than zero decides for the whole step. Charging and releasing both ask
// this to know whether the machine's CPU counts move, so the answer must be the same at both
// times.
bool cmStep::consumesCpus() {
    UiLink<Node> *nc = nullptr;
    for (Node *n = getFirstNode(nc); n; n = nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->getFirstTask(tc); t; t = n->tasks->next(tc))
            if (t->resourceReq("ConsumableCpus") > 0) return true;
    }
    return false;
}

int cmStep::get_maximum_initiators() {
    long long sum = 0;
    UiLink<Node> *nc = nullptr;
    for (Node *n = getFirstNode(nc); n; n = nodes->next(nc))
        sum += static_cast<long long>(n->maxInstances) * n->initiatorCount(0);
    // The sum is kept in 64 bits and capped: 65536 instances of 40000 initiators make 2621440000,
    // which is answered as 2147483647.
    return sum > 2147483647LL ? 2147483647 : static_cast<int>(sum);
}

bool cmStep::needsAffinity() const { return rset_req && rset_req->needsAffinity(); }

// Null means no CPUs are recorded for the machine. The pointer leads into the step's own record,
// and releaseResources erases that entry, so it must not be kept across a release.
const std::vector<CpuUsage *> *cmStep::cpuUsagesOn(cmMachine *m) const {
    const auto &cpu_held = run().cpu_held;
    auto it = cpu_held.find(m);
    return it == cpu_held.end() ? nullptr : &it->second;
}

// Takes over the CpuUsage objects in cpus: they move to cpu_held, where releaseResources deletes
// them, and the caller's vector comes back empty. Without a cluster the consumables are skipped
// but the CPUs are still charged.
void cmStep::chargeResources(cmMachine *m, Node *node, NodeMachineUsage *usage, int instances,
                             std::vector<CpuUsage *> *cpus, const char *who) {
    if (ZvCluster *c = ZvConfig::this_cluster) {
        c->useResources(node, instances, m, 0);
        dprintfx(kCons, 0, "CONS %s: called useResources on machine %s for step %s (STATE: %s) mpl: %d.\n",
                 who, m->name().c_str(), id().c_str(), stateName(state_code), mplID());
    }
    if (!cpus || cpus->empty()) return;
    bool counted = consumesCpus(), affinity = needsAffinity();
    // Several nodes of the step may share the machine, so their usages gather in one entry. The
    // early return above keeps an empty entry from being made.
    std::vector<CpuUsage *> &held = runEdit().cpu_held[m];
    for (CpuUsage *u : *cpus) {
        if (!u) continue;
        // The two managers are charged independently: a step may touch both, one or neither, and
        // the release repeats the same tests.
        if (counted && m->cmCpus()) m->cmCpus()->decreaseRealResources(u);
        if (affinity && m->cmMcms()) m->cmMcms()->decreaseRealResources(u);
        held.push_back(u);
        // The start order carries each instance's CPUs, instances apart by -1.
        if (usage) {
            // Two usages with CPUs 0, 1 and 4, 5 are inserted as 0, 1, -1, 4, 5, -1.
            const BitArray &b = u->cpuBArray();
            for (int i = b.next_one(0); i >= 0; i = b.next_one(i + 1)) usage->cpu_usages.insert(i);
            usage->cpu_usages.insert(-1);
        }
    }
    cpus->clear();
}

// True also when there is nothing to take. One refused usage makes the answer false but does not
// undo those already taken: they stay listed in usage.
bool cmStep::takeAdapters(cmMachine *m, Node *node, NodeMachineUsage *usage, int instances) {
    if (!usage || instances <= 0) return true;
    // A negative level counts as 0, here and in releaseResources, so that usages go back at the
    // level they were taken from.
    int mpl = mplID() < 0 ? 0 : mplID();
    int reqs = adapter_requirements.count();
    if (reqs >= 1) {
        bool ok = true;
        m->initCanService();
        UiLink<AdapterReq> *ac = nullptr;
        for (AdapterReq *r = adapter_requirements->first(ac); r; r = adapter_requirements->next(ac))
            r->satisfied = 0;
        ZvError *errors = nullptr;
        for (int i = 0; i < m->adapters().size(); i++) {
            ZvAdapter *a = m->adapters()[i];
            if (!a->isCurrent()) continue;
            if (a->canService(node, ZvAdapter::WHEN_NOW, errors, 0) <= 0) continue;
            for (AdapterReq *r = a->getFirstAdapterReq(mpl); r; r = a->getNextAdapterReq(mpl)) {
                int tasks = node ? node->initiatorCount(0) : 1;
                // Two instances of a node with 4 initiators and a requirement of 3 instances give
                // 2 * 4 * 3 = 24 usages, numbered 0 to 23. Zero or negative counts of initiators
                // or requirement instances are taken as 1.
                int uses = instances * (tasks > 0 ? tasks : 1) * (r->instances > 0 ? r->instances : 1);
                for (int k = 0; k < uses; k++) {
                    ZvAdapterUsage *u = new ZvAdapterUsage();
                    u->adapterName(a->adapterName());
                    u->interfaceAddress(a->interfaceAddress());
                    u->protocol(r->protocol);
                    u->exclusive(r->sharing == 2 ? 1 : 0);
                    u->instance(k);
                    // A new usage holds no reference: the machine usage's is its first.
                    if (ZvError *e = a->takeUsage(u, mpl)) {
                        e->explain(D_ALWAYS);
                        delete e;
                        delete u;
                        ok = false;
                        continue;
                    }
                    usage->addAdapter(a, u);
                }
                dprintfx(D_NEGOTIATE, 0,
                         "Step %s has adapter req't; adding adapter, Not Shared %d, US %d, protocol %s, "
                         "tasks %d\n",
                         id().c_str(), r->sharing == 2 ? 1 : 0, r->subsystem == 1 ? 1 : 0,
                         r->protocol.c_str(), 1);
            }
        }
        delete errors;
        m->initCanService();
        return ok;
    }
    // Without adapter requirements a step that is not parallel takes nothing, while a parallel one
    // gets IP usages, one per initiator of each instance.
    if (step_mode != PARALLEL) return true;
    int tasks = node ? node->initiatorCount(0) : 1;
    return addIPAdapter(m->name(), m, usage, instances * (tasks > 0 ? tasks : 1), ZvAdapter::WHEN_NOW);
}

void cmStep::releaseResources(cmMachine *m) {
    const char *who = "void cmStep::decrement_count()";
    ZvCluster *c = ZvConfig::this_cluster;
    int mpl = mplID() < 0 ? 0 : mplID();
    Running &run = runEdit();
    auto &lent = run.lent;
    // What a suspension lent went back then: it is not given back twice.
    auto lent_here = lent.find(m);
    bool lent_adapters = lent_here != lent.end() && lent_here->second.adapters;
    bool lent_cpus = lent_here != lent.end() && lent_here->second.cpus;
    // The note is read into the two flags before it is erased, so it holds for this release only.
    if (lent_here != lent.end()) lent.erase(lent_here);
    UiLink<Node> *nc = nullptr;
    for (Node *n = getFirstNode(nc); n; n = nodes->next(nc)) {
        if (NodeMachineUsage *u = n->findMachine(m)) {
            // Removing shortens the list, so the front entry is taken each time until none is
            // left. Lent adapters are only unlisted.
            while (u->adapterCount() > 0) {
                ZvAdapter *a = u->adapterAt(0);
                ZvAdapterUsage *au = u->adapterUsageAt(0);
                if (au && !lent_adapters) a->release(au, mpl);
                u->removeAdapter(a);
            }
            u->cpu_usages.clear();
        }
        if (c) {
            c->releaseResources(n, m, 0);
            dprintfx(kCons, 0, "CONS %s: called releaseResources for step %s (STATE: %s) mpl: %d\n", who,
                     id().c_str(), stateName(state_code), mplID());
        }
    }
    m->scrubResourceList();
    auto it = run.cpu_held.find(m);
    // The entry is erased at the end, so a repeated call stops here and cannot give the same CPUs
    // back twice.
    if (it == run.cpu_held.end()) return;
    bool counted = consumesCpus(), affinity = needsAffinity();
    for (CpuUsage *u : it->second) {
        if (counted && !lent_cpus && m->cmCpus()) m->cmCpus()->increaseRealResources(u);
        if (affinity && !lent_cpus && m->cmMcms()) m->cmMcms()->increaseRealResources(u);
        // Deleted even when the CPUs were lent, because cpu_held owns the objects whether or not
        // the counts move.
        delete u;
    }
    run.cpu_held.erase(it);
}
