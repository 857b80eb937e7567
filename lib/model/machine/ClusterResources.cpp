/*
 * Turns the resource requirements of a node's tasks into amounts per resource name, then sets
 * those amounts aside, books them as use or gives them back. needsOf builds the list that both
 * resolution and use work from, and floating() decides whether a need is met by the cluster or by
 * a machine's Context. resolveResources only sets aside; useResources replaces that with use
 * booked under the step's id, and releaseResources gives use back by the same id. kept_lock guards
 * the map of kept records, not the use counted on them.
 */
#include "model/machine/ClusterResources.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "config/ZvCluster.h"
#include "log/dprintf.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/machine/ZvResource.h"

namespace {

const unsigned long long kMax = ~0ULL;

// Saturates instead of wrapping, so a huge requirement can't turn into a small one: 2^63 times 2
// gives kMax, because 2^63 is above kMax / 2. The zero test must come first, as b is the divisor.
unsigned long long times(unsigned long long a, unsigned long long b) {
    if (a == 0 || b == 0) return 0;
    return a > kMax / b ? kMax : a * b;
}

// Compares against kMax - b, which can't wrap, rather than testing a sum that already has.
unsigned long long plus(unsigned long long a, unsigned long long b) { return a > kMax - b ? kMax : a + b; }

bool sameName(const string &a, const string &b) { return a.compare_nocase(b.c_str()) == 0; }

string stepIdOf(Node *node) {
    Step *s = node ? node->step() : nullptr;
    return s ? s->id() : string();
}

// What the resource can still set aside at that time and level.
unsigned long long room(ZvResource *r, int when, int mpl) {
    // For WHEN_IDEAL this stays 0, so only amounts already set aside count against the total. With
    // a total of 10, real use 6 and 3 resolved, WHEN_NOW leaves 1 and WHEN_IDEAL leaves 7.
    unsigned long long used = 0;
    if (when == ClusterResources::WHEN_NOW)
        used = r->usage(mpl).real();
    else if (when != ClusterResources::WHEN_IDEAL)
        used = r->usage(mpl).getVirtual();
    used = plus(used, r->resolved(mpl));
    // The amounts are unsigned, so use at or above the total must answer 0 before the subtraction,
    // or the room would wrap to a huge number. This can happen when a new configuration lowers the
    // total of a kept record.
    return used >= r->total() ? 0 : r->total() - used;
}

// Only TYPE_PREEMPTABLE filters; every other type value accepts the resource.
bool ofType(ZvResource *r, int type) {
    return type != ClusterResources::TYPE_PREEMPTABLE || r->preemptKind() == ZvResource::PREEMPTABLE;
}

}  // namespace

// Read only in the constructor, so it must be set before the first ClusterResources whose use is
// to be kept.
bool ClusterResources::keep_use_across_generations = false;

namespace {
// The floating resources in use, by name, when their use is kept across configurations.
std::mutex kept_lock;
// The map is allocated once and never deleted, so the records stay reachable during static
// destruction. Callers hold kept_lock.
std::map<std::string, ZvResource *> &keptResources() {
    static auto *m = new std::map<std::string, ZvResource *>;
    return *m;
}
}  // namespace

ClusterResources::ClusterResources(ZvCluster &cluster) : cluster_(cluster), floating_(0, 5) {
    for (const FloatingResource &f : cluster.floating_resources) {
        // The first entry of a name wins; later ones that differ at most in case are skipped.
        if (floating(f.name)) continue;
        unsigned long long total = f.total < 0 ? 0 : static_cast<unsigned long long>(f.total);
        if (keep_use_across_generations) {
            std::lock_guard<std::mutex> hold(kept_lock);
            ZvResource *&k = keptResources()[f.name.c_str()];
            // This first reference belongs to the map and is never dropped, so the record and its
            // use outlive each ClusterResources that lists it.
            if (!k) {
                k = new ZvResource(f.name, total);
                k->flags(k->flags() | ZvResource::FLOATING);
                k->get_ref(nullptr);
            }
            // The total and the preempt kind follow the new configuration, while the use already
            // counted on the record is left alone.
            k->total(total);
            k->preemptKind(cluster.isPreemptable(f.name) ? ZvResource::PREEMPTABLE : 0);
            // This object's own reference, the one the destructor gives back.
            k->get_ref(nullptr);
            floating_.insert(k);
            continue;
        }
        ZvResource *r = new ZvResource(f.name, total);
        r->flags(r->flags() | ZvResource::FLOATING);
        r->preemptKind(cluster.isPreemptable(f.name) ? ZvResource::PREEMPTABLE : 0);
        // A record read from a query answer brings the use the negotiator counted.
        if (f.used > 0) r->usage(0).setReal(static_cast<unsigned long long>(f.used));
        r->get_ref(nullptr);
        floating_.insert(r);
    }
}

// Drops one reference per listed resource. A record of this object's own has no other reference
// from here, while a kept one still has the map's.
ClusterResources::~ClusterResources() {
    for (int i = 0; i < floating_.size(); i++) floating_[i]->rel_ref(nullptr);
}

// Sums over the tasks and merges equal names, so each resource appears once in out. A task of 4
// instances asking 2 and another of 1 asking 3 of the same resource give one Need of 11. Needs of
// amount 0 stay in the list, so callers must handle them.
void ClusterResources::needsOf(Node *node, std::vector<Need> &out, unsigned long long mask) {
    out.clear();
    if (!node) return;
    UiLink<Task> *cur = nullptr;
    for (Task *t = node->getFirstTask(cur); t; t = node->tasks->next(cur)) {
        if (t->num_tasks <= 0) continue;
        for (int i = 0; i < t->resource_names.size(); i++) {
            const string &name = t->resource_names[i];
            // The name and amount lists may differ in length; a name without an amount counts as
            // 0.
            long long amount = i < t->resource_amounts.size() ? t->resource_amounts[i] : 0;
            if (amount < 0) {
                dprintfx(mask, 0, "CONS: step %s asks for a negative amount %lld of %s; read as none\n",
                         stepIdOf(node).c_str(), amount, name.c_str());
                continue;
            }
            unsigned long long n = times(static_cast<unsigned long long>(amount), t->num_tasks);
            bool merged = false;
            for (Need &need : out)
                if (sameName(need.name, name)) {
                    need.amount = plus(need.amount, n);
                    merged = true;
                }
            if (!merged) out.push_back(Need{name, n});
        }
    }
}

ZvResource *ClusterResources::floating(const string &name) const {
    for (int i = 0; i < floating_.size(); i++) {
        const SimpleVector<ZvResource *> &v = floating_;
        if (sameName(v[i]->name(), name)) return v[i];
    }
    return nullptr;
}

ZvResource *ClusterResources::inContext(Context *ctx, const string &name) {
    if (!ctx) return nullptr;
    int cur = 0;
    for (ZvResource *r = ctx->getFirstResource(cur); r; r = ctx->getNextResource(cur))
        if (sameName(r->name(), name)) return r;
    return nullptr;
}

// Every floating resource counts as scheduled by, whether or not the configuration lists it.
bool ClusterResources::schedulesBy(const string &name) const {
    if (floating(name)) return true;
    for (int i = 0; i < cluster_.schedule_by_resources.size(); i++) {
        const SimpleVector<string> &v = cluster_.schedule_by_resources;
        if (sameName(v[i], name)) return true;
    }
    return false;
}

bool ClusterResources::isConfigured(const string &name, Context *ctx) const {
    return schedulesBy(name) || inContext(ctx, name) != nullptr;
}

// Only logs; it changes no resource and refuses nothing. No machine is known here, so a resource
// that only some machine has is reported too.
void ClusterResources::initializeResourceReqState(Node *node, int) {
    std::vector<Need> needs;
    needsOf(node, needs);
    for (const Need &n : needs)
        if (!isConfigured(n.name, nullptr))
            dprintfx(D_RESOURCE | D_FULLDEBUG, 0,
                     "CONS: step %s asks for %s, which is neither floating nor scheduled by; only a machine "
                     "that has it counts it\n",
                     stepIdOf(node).c_str(), n.name.c_str());
}

// Clears the floating resources only; amounts set aside on a machine's resources are not touched.
void ClusterResources::initResolveResources() {
    for (int i = 0; i < floating_.size(); i++) floating_[i]->clearResolved();
}

// Returns how many resources had an amount set aside, 0 when no need applied, or -1 when refused.
// A null ctx handles the floating needs and a machine's ctx handles the rest, so a node with both
// kinds takes two calls.
int ClusterResources::resolveResources(Node *node, int when, Context *ctx, int mpl, int type) {
    if (!node) return 0;
    if (mpl < 0) mpl = 0;
    std::vector<Need> needs;
    needsOf(node, needs);
    int resolved = 0;
    bool refused = false;
    for (const Need &n : needs) {
        bool is_floating = floating(n.name) != nullptr;
        // The floating needs are the cluster's question, the others the machine's.
        if (is_floating == (ctx != nullptr)) continue;
        ZvResource *r = ctx ? inContext(ctx, n.name) : floating(n.name);
        // Only reached with a machine: without one, the needs that are not floating were skipped
        // above.
        if (!r) {
            if (schedulesBy(n.name)) {
                dprintfx(D_RESOURCE | D_FULLDEBUG, 0,
                         "CONS: step %s needs %llu of %s, which this machine lacks\n", stepIdOf(node).c_str(),
                         n.amount, n.name.c_str());
                refused = true;
                break;
            }
            dprintfx(D_RESOURCE | D_FULLDEBUG, 0,
                     "CONS: step %s asks for %s, which is not configured; read as none\n",
                     stepIdOf(node).c_str(), n.name.c_str());
            continue;
        }
        if (!ofType(r, type) || n.amount == 0) continue;
        // Only resources the cluster schedules by are held to their room; on others any amount is
        // set aside. With a total of 8, 3 in use and 2 resolved, the room is 3, so a need of 4
        // refuses the node.
        if (schedulesBy(n.name) && n.amount > room(r, when, mpl)) {
            refused = true;
            break;
        }
        r->resolve(node, n.amount, mpl);
        resolved++;
    }
    if (refused) {
        // All or nothing: what this call set aside goes back.
        undoResolveResources(node, ctx, mpl, type);
        return -1;
    }
    return resolved;
}

namespace {
// The levels the machine's resources keep use for (at least one).
int levelsOf(Context *machine) {
    int levels = 1;
    int cur = 0;
    if (machine)
        for (ZvResource *r = machine->getFirstResource(cur); r; r = machine->getNextResource(cur))
            levels = std::max(levels, r->mplCount());
    return levels;
}
}  // namespace

// A trial: each level is resolved and undone at once, so nothing from it stays set aside. The
// first level that refuses decides the answer; otherwise it is the highest count of resources
// found at a level.
int ClusterResources::resolveResourcesAllMpls(Node *node, int when, Context *machine) {
    if (!node || !machine) return 0;
    int answer = 0;
    for (int mpl = 0; mpl < levelsOf(machine); mpl++) {
        int r = resolveResources(node, when, machine, mpl, 0);
        undoResolveResources(node, machine, mpl, 0);
        if (r < 0) return r;
        answer = std::max(answer, r);
    }
    return answer;
}

int ClusterResources::resolveHowManyResourcesAllMpls(Node *node, int when, Context *machine) {
    const int unbounded = 2147483647;
    if (!node || !machine) return unbounded;
    int fewest = unbounded;
    // The level that fits the fewest instances decides, so the loop can stop once one fits none.
    for (int mpl = 0; mpl < levelsOf(machine) && fewest > 0; mpl++) {
        int n = 0;
        // Bounded: a count past the bound is as good as unlimited.
        for (; n < 4096; n++) {
            // Each pass sets aside one more instance, and the loop counts on these adding up in
            // the resource's resolved amount. With room for 10 and a need of 3, three passes
            // succeed and the fourth is refused, which leaves n at 3.
            int r = resolveResources(node, when, machine, mpl, 0);
            if (r < 0) break;
            // Nothing was set aside, so further passes would never be refused and the machine puts
            // no limit on the node.
            if (r == 0) {
                n = unbounded;
                break;
            }
        }
        undoResolveResources(node, machine, mpl, 0);
        fewest = std::min(fewest, n);
    }
    return fewest;
}

// Undoes by node alone; the level and type arguments don't narrow it.
void ClusterResources::undoResolveResources(Node *node, Context *ctx, int, int) {
    if (!node) return;
    if (ctx) {
        int cur = 0;
        for (ZvResource *r = ctx->getFirstResource(cur); r; r = ctx->getNextResource(cur)) r->unresolve(node);
        return;
    }
    for (int i = 0; i < floating_.size(); i++) floating_[i]->unresolve(node);
}

void ClusterResources::useResources(Node *node, int count, Context *machine, int) {
    if (!node || count <= 0) return;
    std::vector<Need> needs;
    needsOf(node, needs, D_ALWAYS);
    if (needs.empty()) return;
    string id = stepIdOf(node);
    // Use is booked and released by step id, so use without an id could not be matched to a step
    // later.
    if (id.empty()) {
        dprintfx(D_ALWAYS, 0, "CONS: a node of no step asks for consumable resources; nothing is counted\n");
        return;
    }
    for (const Need &n : needs) {
        // A floating resource takes precedence over a machine's resource of the same name, as in
        // resolveResources.
        ZvResource *r = floating(n.name);
        if (!r) r = inContext(machine, n.name);
        if (!r) {
            dprintfx(D_ALWAYS, 0, "CONS: step %s asks for %s, which is not configured on %s; not counted\n",
                     id.c_str(), n.name.c_str(), machine ? "its machine" : "the cluster");
            continue;
        }
        // The amount set aside goes before the use is booked, or room would count both. The use
        // covers all instances: 6 per instance and a count of 4 book 24.
        r->unresolve(node);
        if (n.amount) r->consume(times(n.amount, static_cast<unsigned long long>(count)), id);
    }
}

void ClusterResources::releaseResources(Node *node, Context *machine, int type) {
    if (!node) return;
    string id = stepIdOf(node);
    if (machine) {
        int cur = 0;
        for (ZvResource *r = machine->getFirstResource(cur); r; r = machine->getNextResource(cur)) {
            r->unresolve(node);
            // The type limits only the release of use; what the node had set aside is dropped on
            // every resource.
            if (ofType(r, type)) r->release(id);
        }
    }
    for (int i = 0; i < floating_.size(); i++) {
        floating_[i]->unresolve(node);
        if (ofType(floating_[i], type)) floating_[i]->release(id);
    }
}

// Reaches the floating resources only and leaves set-aside amounts alone. Use on a machine is
// released through the Node overload with that machine.
void ClusterResources::releaseResources(Step *step, int type) {
    if (!step) return;
    string id = step->id();
    for (int i = 0; i < floating_.size(); i++)
        if (ofType(floating_[i], type)) floating_[i]->release(id);
}

// Floating resources come from the configuration and stay while it does.
void ClusterResources::scrubResourceList() {}

ZvResource *ClusterResources::getFirstResource(int &cursor) {
    cursor = 0;
    return getNextResource(cursor);
}

ZvResource *ClusterResources::getNextResource(int &cursor) {
    // The cursor is the index of the next resource. At the end it stays put, so further calls keep
    // returning null.
    if (cursor < 0 || cursor >= floating_.size()) return nullptr;
    return floating_[cursor++];
}

ZvResource *ClusterResources::getResource(const string &name, int) { return floating(name); }

long long ClusterResources::floatingUsed(const string &name) {
    ZvResource *r = floating(name);
    if (!r) return 0;
    unsigned long long u = r->usage(0).real();
    // Clamped to the largest signed value, as a saturated unsigned use would otherwise come out
    // negative.
    return u > 0x7fffffffffffffffULL ? 0x7fffffffffffffffLL : static_cast<long long>(u);
}
