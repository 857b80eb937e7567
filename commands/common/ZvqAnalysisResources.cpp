// zvq -s: consumable and floating resources, and adapter and switch requirements.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "common/ZvqAnalysis.h"
#include "config/ZvCluster.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "model/job/Node.h"
#include "model/job/Task.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvResource.h"
#include "model/machine/ZvSwitchAdapter.h"

namespace {

std::vector<ZvResource *> resourcesOf(ZvMachine *m) {
    std::vector<ZvResource *> v;
    for (int k = 0; k < m->resources().size(); k++) v.push_back(m->resources()[k]);
    return v;
}
std::vector<ZvAdapter *> adaptersOf(ZvMachine *m) {
    std::vector<ZvAdapter *> v;
    for (int k = 0; k < m->adapters().size(); k++) v.push_back(m->adapters()[k]);
    return v;
}

// Looks in the list that GetClusterFloatingResources fills. Until that has run the list gives no
// match, so resource and requirement lists filtered through here come out empty.
bool scheduleBy(const std::string &name) {
    return std::find(schedule_by_resources_list.begin(), schedule_by_resources_list.end(), name) !=
           schedule_by_resources_list.end();
}

// Reads the signed amount as unsigned before widening, so a stored -1 becomes about 1.8e19, a huge
// requirement, and not a negative one that any machine would meet.
long double amountOf(long long v) { return static_cast<long double>(static_cast<unsigned long long>(v)); }

// Clamps before the cast, because converting a floating value outside the range of long long is
// undefined. The 9.2e18 cut-off lies just below LLONG_MAX, so values in that narrow gap are also
// raised to LLONG_MAX.
long long toInt(long double v) {
    if (v >= 9.2e18L) return LLONG_MAX;
    if (v <= -9.2e18L) return LLONG_MIN;
    return static_cast<long long>(v);
}

std::string num(long double v) { return std::to_string(toInt(v)); }

std::string reqText(const REQUIRED_RES *r) {
    return r->name + "(" + std::to_string(static_cast<unsigned long long>(toInt(r->amount))) + ")";
}

long double availableOf(ZvResource *r) { return static_cast<long double>(r->availableVirtual()); }

// Returns the first resource whose name matches exactly, case included. The pointer still belongs
// to the machine, and null means either no machine or no such resource.
ZvResource *resourceByName(ZvMachine *m, const std::string &name) {
    if (!m) return nullptr;
    for (ZvResource *r : resourcesOf(m))
        if (r && r->name().c_str() == name) return r;
    return nullptr;
}

// Falls back to an empty string when there is no process object, so the message call still gets a
// valid pointer for its host argument.
const char *cmName() {
    return ApiProcess::theApiProcess ? ApiProcess::theApiProcess->centralManager().c_str() : "";
}

bool emptyHostList() { return !hostlist_machines || hostlist_machines->empty(); }

// A null name is in no list. The requirement tests depend on this, since an adapter requirement
// may carry no name.
bool inList(const std::vector<std::string> &l, const char *name) {
    return name && std::find(l.begin(), l.end(), name) != l.end();
}

void addUnique(std::vector<std::string> &l, const std::string &v) {
    if (std::find(l.begin(), l.end(), v) == l.end()) l.push_back(v);
}

// Applies the test to each non-null adapter requirement and stops at the first hit. A null step
// gives 0, the same answer as a step without a match.
template <class F>
int stepHas(_zvq_step *s, F test) {
    if (!s) return 0;
    for (int k = 0; k < s->adapter_req_count; k++)
        if (s->adapter_reqs[k] && test(s->adapter_reqs[k])) return 1;
    return 0;
}

const char *reqName(const _zvq_adapter_req *r) { return r->name ? r->name : ""; }

// The switch adapters of a machine: the members of aggregate adapters in that generation, else
// the adapters of the switch kind.
std::vector<ZvSwitchAdapter *> switchAdaptersOf(ZvMachine *m) {
    std::vector<ZvSwitchAdapter *> out;
    if (!m) return out;
    // The cast yields null both for adapters of another class and for null entries, so the result
    // holds usable pointers without a separate check.
    for (ZvAdapter *a : adaptersOf(m))
        if (ZvSwitchAdapter *sw = dynamic_cast<ZvSwitchAdapter *>(a)) out.push_back(sw);
    return out;
}

// Builds a vector indexed by fabric number, with 1 where the machine reaches that fabric. With
// live false, having an adapter on the fabric is enough; with live true, one of that adapter's
// ports must also be in state 1. A machine without switch adapters gives an empty vector, so
// callers must check the size before indexing.
std::vector<int> connectivity(ZvMachine *m, bool live) {
    std::vector<ZvSwitchAdapter *> l = switchAdaptersOf(m);
    if (l.empty()) return {};
    int n = 0;
    // The length covers both the port counts and the highest fabric number. An adapter on fabric 2
    // with two port states needs 3 entries, not 2.
    for (ZvSwitchAdapter *a : l) n = std::max({n, a->portStates().size(), a->fabric() + 1});
    std::vector<int> v(static_cast<size_t>(n), 0);
    for (ZvSwitchAdapter *a : l) {
        int f = a->fabric();
        // A negative fabric number would index before the start of the vector, so such an adapter
        // is left out of the result.
        if (f < 0 || f >= n) continue;
        if (!live) {
            v[static_cast<size_t>(f)] = 1;
            continue;
        }
        for (int k = 0; k < a->portStates().size(); k++)
            if (a->portStates()[k] == 1) v[static_cast<size_t>(f)] = 1;
    }
    return v;
}

// INT_MAX stands for "no limit" in the task counts, so it must survive addition. Other sums are
// formed in long long and capped, which avoids signed overflow.
int clampAdd(int a, int b) {
    if (a == INT_MAX || b == INT_MAX) return INT_MAX;
    long long s = static_cast<long long>(a) + b;
    return s > INT_MAX ? INT_MAX : static_cast<int>(s);
}

// Adds up how many tasks the machines on one fabric can carry, by windows or by memory. The caller
// must pass an index inside fabricn_hostlist_machines, as there is no check here.
int fabricSum(int f, bool windows, const REQ_SW_ADAPTER *req, _zvq_step *s) {
    int sum = 0;
    for (ZVQ_MACH_INFO *i : fabricn_hostlist_machines[static_cast<size_t>(f)]) {
        int c = windows ? TaskCountUserSpaceWindows(i, req, f) : TaskCountUserSpaceMemory(i, req, s, f);
        // A negative count is taken as 0 so that it can't reduce what the other machines
        // contribute.
        sum = clampAdd(sum, c < 0 ? 0 : c);
    }
    return sum;
}

// An adapter with some windows already taken can't serve a request for unshared windows. With 16
// windows, 15 available and one unshared window wanted the answer is false; with all 16 available
// it is true. The request is dereferenced here, so callers must rule out null first.
bool usableWindows(const MACH_SW_ADAPTER *a, const REQ_SW_ADAPTER *req) {
    int ns = req->not_shared_windows[0] + req->not_shared_windows[1] + req->not_shared_windows[2];
    return !(a->window_count > a->available_windows && ns > 0);
}

}  // namespace

// The list owns its records, so they must come from new and must not be held elsewhere. Clearing
// afterwards lets the same list be filled again.
void FreeReqList(ReqList &l) {
    for (REQUIRED_RES *r : l) delete r;
    l.clear();
}

// ---- consumable and floating resources ----

ConsumList *GetClusterFloatingResources() {
    // The names are reset before the query, so a failed call leaves the list empty and not holding
    // names from an earlier run. The early returns below release the query handle first. The
    // caller owns the returned list and its records.
    schedule_by_resources_list.clear();
    void *q = zv_query(3);
    if (!q) return nullptr;
    if (zv_set_request(q, 1, nullptr, 0) != 0) {
        zv_deallocate(q);
        return nullptr;
    }
    int count = 0, err = 0;
    void *o = zv_get_objs(q, 2, nullptr, &count, &err);
    if (!o) {
        // A negative error other than -6 is reported and ends the program. Any other outcome
        // without objects counts as having no floating resources, and the caller gets null.
        if (err < 0 && err != -6) {
            zvqds_msg(
                15, 112,
                "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
                MyName, "Zelva_negotiator", cmName());
            exit(1);
        }
        zv_deallocate(q);
        return nullptr;
    }
    // Exactly one cluster object is expected; with any other count the objects are freed before
    // the query and null is returned.
    if (count != 1) {
        zv_free_objs(q);
        zv_deallocate(q);
        return nullptr;
    }
    // The names must be copied before the loop below, because scheduleBy filters each floating
    // resource against them.
    if (ZvCluster *c = dynamic_cast<ZvCluster *>(static_cast<Element *>(o)))
        for (int k = 0; k < c->schedule_by_resources.size(); k++)
            schedule_by_resources_list.push_back(c->schedule_by_resources[k].c_str());
    ConsumList *out = new ConsumList;
    void *r = nullptr;
    // Code 2800 fetches the first resource and 2801 each following one. The pointer is set back to
    // null at the end of each round, so a call that succeeds without supplying an object also ends
    // the loop.
    for (int rc = zv_get_data(o, 2800, &r); rc == 0 && r; rc = zv_get_data(o, 2801, &r)) {
        char *name = nullptr;
        long long total = 0, avail = 0;
        if (zv_get_data(r, 2900, &name) == 0 && zv_get_data(r, 2903, &total) == 0 &&
            zv_get_data(r, 2904, &avail) == 0 && name) {
            // A resource that was read correctly but is not named in the schedule list is dropped
            // silently; the debug message below is for failed reads.
            if (scheduleBy(name))
                out->push_back(
                    new CONSUM_RES{name, static_cast<long double>(total), static_cast<long double>(avail)});
        } else if (Cmd_Debug) {
            dprintfx(
                3, 0,
                "zv_get_data failed while trying to obtain information of a floating resource object.\n");
        }
        // The name string belongs to this function once fetched. It starts each round as null, and
        // free accepts null, so a failed read needs no special case.
        free(name);
        r = nullptr;
    }
    int threshold = 0;
    // The global threshold changes only if the read succeeds; otherwise its earlier value stays.
    if (zv_get_data(o, 2811, &threshold) == 0) sysprio_threshold = threshold;
    zv_free_objs(q);
    zv_deallocate(q);
    // An empty list is turned into null, so the caller can't tell "no floating resources" from a
    // failed query.
    if (out->empty()) {
        delete out;
        return nullptr;
    }
    return out;
}

// Linear search by exact name that returns the first match. The result points into the list and is
// valid only as long as the list keeps that record; a null name or list gives null.
CONSUM_RES *locate_consum_res_rec(const char *name, const ConsumList *list) {
    if (!name || !list) return nullptr;
    for (CONSUM_RES *c : *list)
        if (c->name == name) return c;
    return nullptr;
}

CONSUM_RES *is_a_floating_resource(const char *name) {
    return locate_consum_res_rec(name, cluster_floating_resources);
}

// Takes the machine's resources that are named in the schedule list, so
// GetClusterFloatingResources has to run first. The records are allocated here and pass to the
// caller.
ConsumList GetMachineConsumableResources(ZvMachine *m) {
    ConsumList out;
    if (!m) return out;
    for (ZvResource *r : resourcesOf(m)) {
        if (!r || !scheduleBy(r->name().c_str())) continue;
        out.push_back(
            new CONSUM_RES{r->name().c_str(), static_cast<long double>(r->total()), availableOf(r)});
    }
    return out;
}

// Rebuilds two summaries over the host list, per resource name: the largest values on one machine
// and the sum over the machines. BasicMachineResRequirementCheck reads both, so this must run
// before it. Machines with total/available of 8/2 and 4/4 give a maximum of 8/4 and a sum of 12/6.
void TotalHostListConsumableResources() {
    for (auto *l : {&hostlist_max_machine_resources, &hostlist_total_machine_resources}) {
        for (auto *c : *l) delete c;
        l->clear();
    }
    if (!hostlist_machines) return;
    for (ZVQ_MACH_INFO *i : *hostlist_machines) {
        if (!i->lists) continue;
        for (CONSUM_RES *c : i->lists->consumable_res) {
            if (CONSUM_RES *m = locate_consum_res_rec(c->name.c_str(), &hostlist_max_machine_resources)) {
                // The two maxima are taken separately, so the pair may come from different
                // machines and need not describe a real one.
                m->total = std::max(m->total, c->total);
                m->available = std::max(m->available, c->available);
            } else {
                // The first record seen for a name is copied, because later rounds change it in
                // place and the machine's own record must keep its values.
                hostlist_max_machine_resources.push_back(new CONSUM_RES(*c));
            }
            if (CONSUM_RES *t = locate_consum_res_rec(c->name.c_str(), &hostlist_total_machine_resources)) {
                t->total += c->total;
                t->available += c->available;
            } else {
                hostlist_total_machine_resources.push_back(new CONSUM_RES(*c));
            }
        }
    }
}

// Takes the requirements from the first node of the step alone. The output list is emptied first,
// so a step without a usable node leaves it empty, which the checks read as nothing required.
void CreateNodeConsResRequirements(_zvq_step *s, ReqList *out) {
    if (!s || !out) return;
    FreeReqList(*out);
    if (s->node_count < 1 || !s->nodes[0] || !s->nodes[0]->node_obj) return;
    Node *n = s->nodes[0]->node_obj;
    // Names and amounts are parallel arrays; stopping at the shorter one keeps both indexes valid.
    for (int k = 0; k < n->resource_names.size() && k < n->resource_amounts.size(); k++) {
        if (n->resource_amounts[k] == 0 || !scheduleBy(n->resource_names[k].c_str())) continue;
        out->push_back(new REQUIRED_RES{n->resource_names[k].c_str(), amountOf(n->resource_amounts[k])});
    }
}

// Splits the task requirements into floating and machine resources. The node list must already be
// built by CreateNodeConsResRequirements and cluster_floating_resources must be loaded, since both
// decide where a name goes.
void CreateTaskConsResRequirements(_zvq_step *s, const ReqList &node, ReqList *floating, ReqList *machine) {
    if (!s || !floating || !machine) return;
    FreeReqList(*floating);
    FreeReqList(*machine);
    if (s->node_count < 1 || !s->nodes[0]) return;
    _zvq_node *n = s->nodes[0];
    _zvq_task *chosen = nullptr;
    for (int k = 0; k < n->task_count; k++) {
        _zvq_task *t = n->tasks[k];
        if (!t) continue;
        // In a step of type 1, tasks of kind 1 are passed over. The first remaining task then
        // speaks for the whole step, and later tasks are not looked at.
        if (s->step_type == 1 && t->task_kind == 1) continue;
        chosen = t;
        break;
    }
    if (!chosen || !chosen->task_obj) return;
    Task *t = chosen->task_obj;
    for (int k = 0; k < t->resource_names.size() && k < t->resource_amounts.size(); k++) {
        std::string name = t->resource_names[k].c_str();
        if (t->resource_amounts[k] == 0 || !scheduleBy(name)) continue;
        bool per_node = false;
        for (REQUIRED_RES *r : node)
            if (r->name == name) per_node = true;
        // A resource already required per node is left out here, so it is not demanded a second
        // time per task.
        if (per_node) continue;
        REQUIRED_RES *r = new REQUIRED_RES{name, amountOf(t->resource_amounts[k])};
        (is_a_floating_resource(name.c_str()) ? floating : machine)->push_back(r);
    }
}

// Returns 0 if each requirement can be met, 1 after printing the first one that can't, and -1 if
// there is nothing to judge by. Requirements are tested one at a time, so two of them may be met
// by two different machines; MachineNodeResRequirementCheck tests them all on one machine.
int GlobalNodeResRequirementCheck(_zvq_step *s, const ReqList &node) {
    if (!s) return -1;
    if (node.empty()) return 0;
    if (emptyHostList()) return -1;
    for (REQUIRED_RES *r : node) {
        if (r->name.empty() || toInt(r->amount) == 0) continue;
        bool met = false;
        for (ZVQ_MACH_INFO *i : *hostlist_machines) {
            if (!i->machine) return -1;
            ZvResource *res = resourceByName(i->machine, r->name);
            if (res && availableOf(res) >= r->amount) {
                met = true;
                break;
            }
        }
        if (met) continue;
        Print_ZVQDS_SimpleBanner(s);
        zvqds_msg(14, 627, "This job step has the consumable resource requirement: %1$s\n",
                  reqText(r).c_str());
        if (ZVQDS_HasHostList())
            zvqds_msg(14, 628, "No machine in the specified host list can meet this requirement.\n");
        else
            zvqds_msg(14, 629, "No machine in the Zelvane cluster can meet this requirement.\n");
        return 1;
    }
    return 0;
}

// Multiplies the amount per task by the minimum number of tasks and compares it with what is free
// in the cluster. At 2 per task and 5 tasks, 10 are needed, so 8 available prints the messages and
// returns 1. Returns -1 if the resource is unknown or the floating list is not loaded.
int FloatingResRequirementCheck(_zvq_step *s, const ReqList &floating, int n) {
    if (!s) return -1;
    if (floating.empty()) return 0;
    if (!cluster_floating_resources) return -1;
    for (REQUIRED_RES *r : floating) {
        CONSUM_RES *c = is_a_floating_resource(r->name.c_str());
        if (!c) return -1;
        if (r->amount * n <= c->available) continue;
        Print_ZVQDS_SimpleBanner(s);
        zvqds_msg(14, 361, "This job step has the following floating consumable resource requirement:\n");
        zvqds_msg(
            14, 504,
            "Resource name = %1$s; Resource requirement per task = %2$s; Minimum number of tasks = %3$s\n",
            r->name.c_str(), num(r->amount).c_str(), std::to_string(n).c_str());
        zvqds_msg(14, 505,
                  "Current status of floating consumable resource \"%1$s\": Total = %2$s; Available = %3$s\n",
                  r->name.c_str(), num(c->total).c_str(), num(c->available).c_str());
        zvqds_msg(14, 373,
                  "The amount of available resource is not adequate to satisfy the requirement of this job "
                  "step.\n");
        return 1;
    }
    return 0;
}

// Quick test against the two host list summaries, before machines are looked at one by one. A
// requirement fails if no machine defines it, if one task needs more than the largest available
// amount, or if all tasks together need more than the sum. The first failure is reported and gives
// 1.
int BasicMachineResRequirementCheck(_zvq_step *s, const ReqList &machine, int n) {
    if (!s) return -1;
    if (machine.empty()) return 0;
    enum { NONE, NOT_CONFIGURED, MAXIMUM, SUM } kind = NONE;
    REQUIRED_RES *failed = nullptr;
    CONSUM_RES *rec = nullptr;
    // An empty summary means that no machine offers a schedulable resource, so the first
    // requirement is reported as not configured.
    if (hostlist_max_machine_resources.empty()) {
        kind = NOT_CONFIGURED;
        failed = machine[0];
    }
    for (size_t k = 0; kind == NONE && k < machine.size(); k++) {
        REQUIRED_RES *r = machine[k];
        CONSUM_RES *mx = locate_consum_res_rec(r->name.c_str(), &hostlist_max_machine_resources);
        if (!mx) {
            kind = NOT_CONFIGURED;
        } else if (r->amount > mx->available) {
            kind = MAXIMUM;
            rec = mx;
        } else if (strcasecmp(r->name.c_str(), "ConsumableCpus") != 0 &&
                   strcasecmp(r->name.c_str(), "ConsumableVirtualMemory") != 0 &&
                   strcasecmp(r->name.c_str(), "ConsumableMemory") != 0) {
            CONSUM_RES *sum = locate_consum_res_rec(r->name.c_str(), &hostlist_total_machine_resources);
            if (!sum)
                kind = NOT_CONFIGURED;
            else if (r->amount * n > sum->available) {
                kind = SUM;
                rec = sum;
            }
        }
        if (kind != NONE) failed = r;
    }
    if (kind == NONE) return 0;
    bool hl = ZVQDS_HasHostList();
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(14, 365, "This job step has the following machine consumable resource requirement:\n");
    zvqds_msg(14, 504,
              "Resource name = %1$s; Resource requirement per task = %2$s; Minimum number of tasks = %3$s\n",
              failed->name.c_str(), num(failed->amount).c_str(), std::to_string(n).c_str());
    // This case must return before the messages below, because no summary record was set and rec
    // is still null.
    if (kind == NOT_CONFIGURED) {
        if (hl)
            zvqds_msg(
                14, 557,
                "No machine in the specified host list is configured to support this consumable resource.\n");
        else
            zvqds_msg(
                14, 366,
                "No machine in this Zelvane cluster is configured to support this consumable resource.\n");
        return 1;
    }
    if (kind == MAXIMUM) {
        if (hl)
            zvqds_msg(14, 559,
                      "The maximum values of consumable resource \"%1$s\" on all machines in host list: "
                      "Total = %2$s; "
                      "Available = %3$s\n",
                      failed->name.c_str(), num(rec->total).c_str(), num(rec->available).c_str());
        else
            zvqds_msg(14, 507,
                      "The maximum values of consumable resource \"%1$s\" on all machines: Total = %2$s; "
                      "Available = "
                      "%3$s\n",
                      failed->name.c_str(), num(rec->total).c_str(), num(rec->available).c_str());
    } else if (hl) {
        zvqds_msg(
            14, 558,
            "Current status of consumable resource \"%1$s\" on all machines in host list: Total = %2$s; "
            "Available = %3$s\n",
            failed->name.c_str(), num(rec->total).c_str(), num(rec->available).c_str());
    } else {
        zvqds_msg(14, 506,
                  "Current status of consumable resource \"%1$s\" on all machines: Total = %2$s; Available = "
                  "%3$s\n",
                  failed->name.c_str(), num(rec->total).c_str(), num(rec->available).c_str());
    }
    zvqds_msg(
        14, 373,
        "The amount of available resource is not adequate to satisfy the requirement of this job step.\n");
    return 1;
}

// Here 1 means the machine qualifies and 0 means it does not, unlike the checks above, where 0 is
// the good result. The reason is appended to messages and not printed, and only the first failing
// resource is given.
int MachineResRequirementCheck(_zvq_step *s, _zvq_node *node, ZVQ_MACH_INFO *info, const ReqList &machine,
                               std::vector<std::string> &messages) {
    if (machine.empty()) return 1;
    if (!s || !node || !info || !info->machine) InternalErrors();
    // The amount is needed once per initiator on this machine, or once if the node has no object.
    // With 4 initiators at 2 each, 8 are required, so 6 available rejects the machine.
    int t = node->node_obj ? node->node_obj->initiatorCount(0) : 1;
    const char *name = info->machine->name().c_str();
    for (REQUIRED_RES *r : machine) {
        CONSUM_RES *c =
            info->lists ? locate_consum_res_rec(r->name.c_str(), &info->lists->consumable_res) : nullptr;
        std::string text;
        if (!c)
            text = zvqds_text(14, 368, "%1$s : Consumable resource \"%2$s\" is not defined on this machine.",
                              name, r->name.c_str());
        else if (r->amount * t > c->available)
            text = zvqds_text(
                14, 565,
                "%1$s : Consumable resource limits of \"%2$s\" exceeded. Total = %3$s; Available = %4$s; "
                "Required = (%5$s)*(%6$s).",
                name, r->name.c_str(), num(c->total).c_str(), num(c->available).c_str(),
                std::to_string(t).c_str(), num(r->amount).c_str());
        else
            continue;
        messages.push_back(text + "\n");
        return 0;
    }
    return 1;
}

// Tests all node requirements on a single machine. The output text is optional and is cleared
// first, so it is non-empty only when 1 is returned, and then reads like name(amount).
int MachineNodeResRequirementCheck(ZvMachine *m, const ReqList &node, std::string *out) {
    if (out) out->clear();
    if (!m) return -1;
    for (REQUIRED_RES *r : node) {
        // An unnamed or zero requirement gives -1 here, whereas GlobalNodeResRequirementCheck
        // skips it.
        if (r->name.empty() || toInt(r->amount) == 0) return -1;
        ZvResource *res = resourceByName(m, r->name);
        if (!res || availableOf(res) < r->amount) {
            if (out) *out = reqText(r);
            return 1;
        }
    }
    return 0;
}

// The number of tasks that fit is the smallest whole quotient of available by required amount.
// With 10 available at 4 each and 9 at 3 each, the quotients are 2 and 3, so 2 tasks fit.
// LLONG_MAX means no limit, and -1 reports an amount that is not positive.
long long TaskCountMachineConsumRes(const ReqList &machine, const ConsumList &res) {
    if (machine.empty()) return LLONG_MAX;
    if (res.empty()) return 0;
    long long best = LLONG_MAX;
    for (REQUIRED_RES *r : machine) {
        long long a = toInt(r->amount);
        if (a <= 0) return -1;
        CONSUM_RES *c = locate_consum_res_rec(r->name.c_str(), &res);
        // A resource the machine does not define allows no task at all, which also ends the loop
        // below.
        long long n = c ? toInt(c->available) / a : 0;
        best = std::min(best, n);
        if (best <= 0) break;
    }
    return best;
}

// ---- adapters ----

int IsASwitchRequirement(const char *name) { return inList(cluster_switch_req_names, name); }
int IsAMultilinkRequirement(const char *name) { return inList(cluster_multilink_req_names, name); }
int IsANonSwitchRequirement(const char *name) { return inList(cluster_non_switch_req_names, name); }
// Goes by two fixed names, so unlike the three tests above it does not depend on the cluster name
// lists having been built.
int IsAStripedRequirement(const char *name) {
    return name && (strcmp(name, "kcss") == 0 || strcmp(name, "sn_all") == 0);
}

int StepHasSwitchRequirement(_zvq_step *s) {
    return stepHas(s, [](_zvq_adapter_req *r) { return IsASwitchRequirement(r->name) != 0; });
}
int StepHasMultilinkRequirement(_zvq_step *s) {
    return stepHas(s, [](_zvq_adapter_req *r) { return IsAMultilinkRequirement(r->name) != 0; });
}
// Both the name and subsystem 1 must match, and the null test has to come before strcmp.
int StepHas_kcs0_or_sn_single_Requirement(_zvq_step *s) {
    return stepHas(s, [](_zvq_adapter_req *r) {
        return r->name && r->subsystem == 1 &&
               (strcmp(r->name, "kcs0") == 0 || strcmp(r->name, "sn_single") == 0);
    });
}

// Adds up all adapter requirements of the step into one record, kept apart by striped or not,
// shared or not, and level. The cluster name lists must be built first, because a name found in
// neither the multilink nor the switch list adds nothing.
int ComputeSwitchRequirements(_zvq_step *s, REQ_SW_ADAPTER_INFO *info) {
    if (!s || !info) return -1;
    memset(info, 0, sizeof *info);
    for (int k = 0; k < s->adapter_req_count; k++) {
        _zvq_adapter_req *r = s->adapter_reqs[k];
        if (!r) continue;
        bool ns = r->sharing == 2;
        // The level is used as an array index from 0 to 2, so any other value is put in slot 0.
        int level = r->comm_level == 1 ? 1 : r->comm_level == 2 ? 2 : 0;
        // Multilink is tested first, so a name that is in both lists is counted as multilink and
        // adds no windows.
        if (IsAMultilinkRequirement(r->name)) {
            info->ip_ns = 1;
            if (ns) info->ip_ns_not_shared = 1;
        } else if (IsASwitchRequirement(r->name) && r->subsystem == 1) {
            bool st = IsAStripedRequirement(r->name);
            // Picks one of four counters. A striped, unshared request at level 1 with 2 instances
            // of 10 memory units adds 2 to us_st_not_shared[1] and 20 to us_memory.
            int *c = st ? (ns ? info->us_st_not_shared : info->us_st_shared)
                        : (ns ? info->us_ns_not_shared : info->us_ns_shared);
            c[level] += r->instances;
            info->us_memory += r->instances * r->memory_per_instance;
        } else if (IsASwitchRequirement(r->name)) {
            if (IsAStripedRequirement(r->name)) {
                info->ip_st = 1;
                if (ns) info->ip_st_not_shared = 1;
            } else {
                info->ip_ns = 1;
                if (ns) info->ip_ns_not_shared = 1;
            }
        }
    }
    return 0;
}

// Merges striped and non-striped counts, so this is the whole demand of one task. One shared
// non-striped window and two unshared striped ones at the same level give a total of 3.
int ComputeNonStripedAdapterRequirements(const REQ_SW_ADAPTER_INFO *info, REQ_SW_ADAPTER *req) {
    if (!info || !req) return -1;
    memset(req, 0, sizeof *req);
    for (int l = 0; l < 3; l++) {
        req->shared_windows[l] = info->us_ns_shared[l] + info->us_st_shared[l];
        req->not_shared_windows[l] = info->us_ns_not_shared[l] + info->us_st_not_shared[l];
        req->total_windows += req->shared_windows[l] + req->not_shared_windows[l];
    }
    req->us_memory = info->us_memory;
    if (info->ip_ns || info->ip_st) {
        req->ip = 1;
        req->ip_not_shared = info->ip_ns_not_shared || info->ip_st_not_shared;
    }
    return 0;
}

int ComputeStripedAdapterRequirements(const REQ_SW_ADAPTER_INFO *info, REQ_SW_ADAPTER *req) {
    if (!info || !req) return -1;
    // The memory figure is saved before the record is cleared and put back afterwards, as it is
    // not taken from info. The record must therefore have been filled by
    // ComputeNonStripedAdapterRequirements.
    int mem = req->us_memory;
    memset(req, 0, sizeof *req);
    for (int l = 0; l < 3; l++) {
        req->shared_windows[l] = info->us_st_shared[l];
        req->not_shared_windows[l] = info->us_st_not_shared[l];
        req->total_windows += req->shared_windows[l] + req->not_shared_windows[l];
    }
    req->ip = info->ip_st;
    req->ip_not_shared = info->ip_st && info->ip_st_not_shared;
    req->us_memory = mem;
    return 0;
}

int StepHasStripedAdapterReq(const REQ_SW_ADAPTER_INFO *info) {
    if (!info) return 0;
    for (int l = 0; l < 3; l++)
        if (info->us_st_shared[l] > 0 || info->us_st_not_shared[l] > 0) return 1;
    return info->ip_st > 0;
}

// Requires each name to be in one of the three cluster lists, so all three must be built
// beforehand. Stops at the first unknown name, prints it and returns 1.
int AdapterRequirementCheck1(_zvq_step *s) {
    if (!s) return -1;
    for (int k = 0; k < s->adapter_req_count; k++) {
        _zvq_adapter_req *r = s->adapter_reqs[k];
        if (!r) continue;
        if (IsASwitchRequirement(r->name) || IsAMultilinkRequirement(r->name) ||
            IsANonSwitchRequirement(r->name))
            continue;
        Print_ZVQDS_SimpleBanner(s);
        zvqds_msg(14, 600, "The network_type name \"%1$s\" is not configured for this Zelvane cluster.\n",
                  reqName(r));
        return 1;
    }
    return 0;
}

// A request with subsystem 1 is accepted only for names in the switch list; other subsystems are
// not judged here.
int AdapterRequirementCheck2(_zvq_step *s) {
    if (!s) return -1;
    for (int k = 0; k < s->adapter_req_count; k++) {
        _zvq_adapter_req *r = s->adapter_reqs[k];
        if (!r || r->subsystem != 1 || IsASwitchRequirement(r->name)) continue;
        Print_ZVQDS_Banner(s, 0);
        zvqds_newline();
        zvqds_msg(14, 274, "This job step has requested a network type = %1$s and an adapter mode = %2$s.\n",
                  reqName(r), "US");
        zvqds_msg(14, 275,
                  "This combination of network type and adapter mode is not supported by any machine in the "
                  "cluster.\n");
        return 1;
    }
    return 0;
}

// Checks that the minimum number of tasks fits on the fabrics, first for the whole demand and then
// for its striped part. GetHostListConnectivityInfo must have filled the machine lists per fabric;
// if they are empty the result is -1.
int AdapterRequirementCheck3(_zvq_step *s) {
    if (!s || fabricn_hostlist_machines.empty()) return -1;
    if (effective_swf_count == 0 || !StepHasSwitchRequirement(s)) return 0;
    int n = MinRequiredInitiators(s);
    REQ_SW_ADAPTER_INFO info;
    REQ_SW_ADAPTER req;
    ComputeSwitchRequirements(s, &info);
    ComputeNonStripedAdapterRequirements(&info, &req);
    bool hl = ZVQDS_HasHostList();
    // Limits the loops to the smaller of the two counts, which keeps the index passed to fabricSum
    // in range.
    int fabrics = std::min(effective_swf_count, static_cast<int>(fabricn_hostlist_machines.size()));
    auto windowsShort = [&]() {
        if (hl)
            zvqds_msg(14, 608,
                      "The available adapter windows of machines in the specified host list are insufficient "
                      "to meet "
                      "the requirement(s) of this job step.\n");
        else
            zvqds_msg(14, 609,
                      "The available adapter windows of machines in the cluster are insufficient to meet the "
                      "requirement(s) of this job step.\n");
    };
    auto memoryShort = [&]() {
        if (hl)
            zvqds_msg(
                14, 611,
                "The available adapter memory of machines in the specified host list is insufficient to meet "
                "the requirement of this job step.\n");
        else
            zvqds_msg(14, 612,
                      "The available adapter memory of machines in the cluster is insufficient to meet the "
                      "requirement of this job step.\n");
    };
    // The first pass counts by windows, the second by memory. In each, one fabric alone must carry
    // all tasks: with 8 tasks, fabrics that carry 5 and 6 fail, and the message gives the best
    // figure, 6.
    for (int pass = 0; pass < 2; pass++) {
        bool windows = pass == 0;
        int best = 0;
        bool reached = false;
        for (int f = 0; f < fabrics && !reached; f++) {
            if (fabricn_hostlist_machines[static_cast<size_t>(f)].empty()) continue;
            int sum = fabricSum(f, windows, &req, s);
            best = std::max(best, sum);
            reached = sum >= n;
        }
        if (!reached) {
            Print_ZVQDS_Banner(s, 0);
            zvqds_newline();
            zvqds_msg(14, 606, "This job step has a minimum of %1$d tasks.\n", n);
            if (windows) {
                zvqds_msg(14, 607, "The available adapter windows can support %1$d tasks of this job step.\n",
                          best);
                windowsShort();
            } else {
                zvqds_msg(14, 610, "The available adapter memory can support %1$d tasks of this job step.\n",
                          best);
                memoryShort();
            }
            return 1;
        }
        // Without is_mt3b_vorlen the window result is final, so neither memory nor striping is
        // examined.
        if (windows && !is_mt3b_vorlen) return 0;
    }
    if (!StepHasStripedAdapterReq(&info)) return 0;
    ComputeStripedAdapterRequirements(&info, &req);
    // For striped requests the rule is stricter: each fabric that has machines must carry all
    // tasks. With 8 tasks, fabrics that carry 5 and 8 pass the loop above but fail here on the
    // first one.
    for (int pass = 0; pass < 2; pass++)
        for (int f = 0; f < fabrics; f++) {
            if (fabricn_hostlist_machines[static_cast<size_t>(f)].empty()) continue;
            if (fabricSum(f, pass == 0, &req, s) >= n) continue;
            Print_ZVQDS_Banner(s, 0);
            zvqds_newline();
            pass == 0 ? windowsShort() : memoryShort();
            return 1;
        }
    return 0;
}

void GetClusterSwitchReqNames() {
    // Four fixed names are always accepted, even where the cluster has no fabrics; the assignment
    // also discards names from an earlier call.
    cluster_switch_req_names = {"kcs0", "kcss", "sn_single", "sn_all"};
    if (cluster_swf_count <= 0) return;
    for (ZVQ_MACH_INFO *i : cluster_all_machines) {
        if (!i->lists) continue;
        for (auto &f : i->lists->switch_adapters)
            for (MACH_SW_ADAPTER *a : f) {
                addUnique(cluster_switch_req_names, a->network_type);
                // Individual adapter names are accepted as switch requirements only when
                // is_mt3b_vorlen is not set; network types are accepted in both cases.
                if (!is_mt3b_vorlen) addUnique(cluster_switch_req_names, a->adapter_name);
            }
    }
}

// Collects both the network type and the adapter name, so a step may ask for either. The list
// stays empty in a cluster without fabrics, while the non-switch list below does not depend on
// fabrics.
void GetClusterMultilinkReqNames() {
    cluster_multilink_req_names.clear();
    if (cluster_swf_count <= 0) return;
    for (ZVQ_MACH_INFO *i : cluster_all_machines)
        if (i->lists)
            for (MACH_OTHER_ADAPTER *a : i->lists->multilink_adapters) {
                addUnique(cluster_multilink_req_names, a->network_type);
                addUnique(cluster_multilink_req_names, a->adapter_name);
            }
}

void GetClusterNonSwitchReqNames() {
    cluster_non_switch_req_names.clear();
    for (ZVQ_MACH_INFO *i : cluster_all_machines)
        if (i->lists)
            for (MACH_OTHER_ADAPTER *a : i->lists->non_switch_adapters) {
                addUnique(cluster_non_switch_req_names, a->network_type);
                addUnique(cluster_non_switch_req_names, a->adapter_name);
            }
}

// No adapter kind of this system aggregates switch adapters.
int MachineHasAggegateAdapter(ZvMachine *m) {
    if (!m) return 0;
    for (ZvAdapter *a : adaptersOf(m))
        if (a && a->isType(95)) return 1;
    return 0;
}

// Sorts a machine's switch adapters into one list per fabric. The task count functions index by
// fabric number, so the outer vector has a slot for each fabric, even an empty one.
void GetSwitchAdapterInfo(ZvMachine *m, ZVQ_MACH_LISTS *l) {
    if (!m || !l || cluster_swf_count <= 0) return;
    std::vector<std::vector<MACH_SW_ADAPTER *>> lists(static_cast<size_t>(cluster_swf_count));
    bool any = false;
    for (ZvSwitchAdapter *a : switchAdaptersOf(m)) {
        // Skips adapters whose fabric number or port count does not fit the cluster, since the
        // fabric number is used as an index below.
        if (a->portStates().size() > cluster_swf_count || a->fabric() < 0 || a->fabric() >= cluster_swf_count)
            continue;
        MACH_SW_ADAPTER *r = new MACH_SW_ADAPTER;
        // Keeps a plain pointer to the machine's adapter, from which TaskCountUserSpaceMemory
        // later reads the available memory. The machine object must therefore outlive this record.
        r->adapter = a;
        r->exclusive = a->exclusive() ? 1 : 0;
        r->available_windows = a->windowsAvailable();
        r->window_count = a->windowsTotal();
        // An adapter that is not ready stays in the list but has no windows to offer, so it adds
        // no tasks in TaskCountUserSpaceWindows.
        if (!a->ready()) r->exclusive = r->available_windows = 0;
        r->adapter_name = a->adapterName().c_str();
        r->network_type = a->networkType().c_str();
        auto &fl = lists[static_cast<size_t>(a->fabric())];
        bool dup = false;
        // Duplicates are judged by adapter name within one fabric; the same name on another fabric
        // is kept.
        for (MACH_SW_ADAPTER *o : fl)
            if (o->adapter_name == r->adapter_name) dup = true;
        if (dup) {
            delete r;
            continue;
        }
        fl.push_back(r);
        any = true;
    }
    // The records pass to the machine's lists. If no adapter was accepted, the existing content is
    // left as it was.
    if (any) l->switch_adapters = std::move(lists);
}

// An adapter counts as multilink if it has a non-empty multilink list, whatever its class. Records
// are appended without clearing, so a second call on the same lists would enter them twice.
void GetMultilinkAdapterInfo(ZvMachine *m, ZVQ_MACH_LISTS *l) {
    if (!m || !l) return;
    for (ZvAdapter *a : adaptersOf(m))
        if (a && a->multilinkList().size() > 0)
            l->multilink_adapters.push_back(
                new MACH_OTHER_ADAPTER{a->adapterName().c_str(), a->networkType().c_str(), a});
}

// Takes the adapters that are neither of the switch class nor multilink, so none of them also
// appears in the other two lists.
void GetNonSwitchAdapterInfo(ZvMachine *m, ZVQ_MACH_LISTS *l) {
    if (!m || !l) return;
    for (ZvAdapter *a : adaptersOf(m))
        if (a && !dynamic_cast<ZvSwitchAdapter *>(a) && a->multilinkList().size() == 0)
            l->non_switch_adapters.push_back(
                new MACH_OTHER_ADAPTER{a->adapterName().c_str(), a->networkType().c_str(), a});
}

// The static form tells where the machine has adapters, the live form where a port is also in
// state 1. The host list functions below use the live form.
std::vector<int> ZVQDS_MachineStaticConnectivity(ZvMachine *m) { return connectivity(m, false); }
std::vector<int> ZVQDS_MachineConnectivity(ZvMachine *m) { return connectivity(m, true); }

// Rebuilds the list of reachable machines for each fabric from the host list. The old copies are
// deleted first because these lists own them. Without fabrics or a host list the result stays
// empty, and AdapterRequirementCheck3 then returns -1.
void GetHostListConnectivityInfo() {
    real_swf_count = effective_swf_count = cluster_swf_count;
    for (auto &f : fabricn_hostlist_machines)
        for (auto *i : f) delete i;
    fabricn_hostlist_machines.clear();
    if (cluster_swf_count <= 0 || !hostlist_machines) return;
    fabricn_hostlist_machines.resize(static_cast<size_t>(cluster_swf_count));
    for (int f = 0; f < cluster_swf_count; f++)
        for (ZVQ_MACH_INFO *i : *hostlist_machines) {
            std::vector<int> c = ZVQDS_MachineConnectivity(i->machine);
            if (static_cast<size_t>(f) < c.size() && c[static_cast<size_t>(f)] == 1) {
                // A machine that reaches two fabrics is entered in both, each time as its own
                // copy, because the index differs. The sixth machine of the host list gets index 0
                // if it is the first one on a fabric.
                ZVQ_MACH_INFO *copy = new ZVQ_MACH_INFO(*i);
                copy->index = static_cast<int>(fabricn_hostlist_machines[static_cast<size_t>(f)].size());
                fabricn_hostlist_machines[static_cast<size_t>(f)].push_back(copy);
            }
        }
}

// Returns -1 for a missing machine record or a negative fabric. A fabric number past the end of
// the vector is an ordinary "not connected" and gives 0.
int MachineIsConnectedToFabric(ZVQ_MACH_INFO *info, int fabric) {
    if (!info || fabric < 0) return -1;
    std::vector<int> c = ZVQDS_MachineConnectivity(info->machine);
    return static_cast<size_t>(fabric) < c.size() && c[static_cast<size_t>(fabric)] == 1 ? 1 : 0;
}

// Counts the tasks that the free windows of one machine can serve on one fabric. Out-of-range
// arguments give 0, while a step that needs no windows gives INT_MAX, meaning no limit. The early
// test on total_windows also protects the divisions below from zero.
int TaskCountUserSpaceWindows(ZVQ_MACH_INFO *info, const REQ_SW_ADAPTER *req, int fabric) {
    if (!info || fabric < 0 || fabric >= cluster_swf_count) return 0;
    if (!req || req->total_windows <= 0) return INT_MAX;
    if (!info->lists || static_cast<size_t>(fabric) >= info->lists->switch_adapters.size()) return 0;
    long long sum = 0, per = 0;
    for (MACH_SW_ADAPTER *a : info->lists->switch_adapters[static_cast<size_t>(fabric)]) {
        // Adapters in exclusive use, or unfit for an unshared request, count as having no windows.
        int w = a->exclusive || !usableWindows(a, req) ? 0 : a->available_windows;
        sum += w;
        per += w / req->total_windows;
    }
    // With is_mt3b_vorlen the windows are pooled over the adapters; otherwise each task must fit
    // on one adapter. Two adapters with 5 free windows each and 3 needed per task give 10 / 3 = 3
    // pooled, but 1 + 1 = 2 separately.
    long long r = is_mt3b_vorlen ? sum / req->total_windows : per;
    return r > INT_MAX ? INT_MAX : static_cast<int>(r);
}

// Memory limits the count only when is_mt3b_vorlen is set; otherwise INT_MAX is returned before
// the other arguments are looked at. The step argument is not used.
int TaskCountUserSpaceMemory(ZVQ_MACH_INFO *info, const REQ_SW_ADAPTER *req, _zvq_step *, int fabric) {
    if (!is_mt3b_vorlen) return INT_MAX;
    if (!info || fabric < 0 || fabric >= cluster_swf_count) return 0;
    if (!req) return INT_MAX;
    if (!info->lists || static_cast<size_t>(fabric) >= info->lists->switch_adapters.size()) return 0;
    // Besides meaning no limit, this return keeps a zero out of the division below.
    if (req->us_memory <= 0) return INT_MAX;
    unsigned int sum = 0;
    for (MACH_SW_ADAPTER *a : info->lists->switch_adapters[static_cast<size_t>(fabric)])
        if (!a->exclusive && usableWindows(a, req))
            sum += static_cast<unsigned int>(a->adapter->memoryAvailable() /
                                             static_cast<unsigned long long>(req->us_memory));
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

// One suitable adapter on the fabric is enough, as no windows are counted here. Returns 1 if there
// is one or nothing is required, 0 if there is none, and -1 for bad arguments.
int MachineCanMeetNonUserSpaceSwitchRequirement(ZVQ_MACH_INFO *info, const REQ_SW_ADAPTER *req, int fabric) {
    if (!info || fabric < 0 || fabric >= cluster_swf_count) return -1;
    if (!req) return 1;
    if (!info->lists || static_cast<size_t>(fabric) >= info->lists->switch_adapters.size()) return 0;
    for (MACH_SW_ADAPTER *a : info->lists->switch_adapters[static_cast<size_t>(fabric)]) {
        if (a->exclusive) continue;
        // An unshared request needs an adapter with none of its windows taken, so the available
        // count must not be below the total.
        if (!req->ip_not_shared || a->window_count <= a->available_windows) return 1;
    }
    return 0;
}

// Checks that this machine has an adapter for each requirement that is not a switch name. Switch
// names are skipped, as the fabric functions deal with them.
int NetworkTypeNamesOK(ZVQ_MACH_INFO *info, _zvq_step *s) {
    if (!info || !s) return -1;
    for (int k = 0; k < s->adapter_req_count; k++) {
        _zvq_adapter_req *r = s->adapter_reqs[k];
        if (!r || IsASwitchRequirement(r->name)) continue;
        bool found = false;
        if (info->lists)
            for (auto *l : {&info->lists->multilink_adapters, &info->lists->non_switch_adapters})
                for (MACH_OTHER_ADAPTER *a : *l)
                    if (a->adapter_name == reqName(r) || a->network_type == reqName(r)) found = true;
        if (!found) return 0;
    }
    return 1;
}
