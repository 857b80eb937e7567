// zvq -s: the trial placement of a step that passed every check, and its reports.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/ZvqAnalysis.h"
#include "common/ZvqLong.h"
#include "config/Expr.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvRunpolicy.h"

namespace {

// Fabric whose message lists are being filled. Both trial functions set it before they add a line,
// and stepList and nodeList use it as an index, so the texts of several fabrics can sit side by
// side in zvqds_msgs. The reports below read those lists back by fabric number and test nothing
// again, so a trial has to run before its report.
int curFabric = 0;

// Picks the current fabric's list in step bucket k and grows the bucket on demand: with curFabric
// 2 and an empty bucket, lists 0 and 1 are created empty beside list 2. The trials use bucket 2
// for the closing explanation, 3 for machines failing the basic tests, and 5, 6 and 7 for machines
// that can run whole blocks, some tasks or none. The reference is valid only until the bucket
// grows again.
std::vector<std::string> &stepList(int k) {
    auto &b = zvqds_msgs.step[k];
    if (b.size() <= static_cast<size_t>(curFabric)) b.resize(static_cast<size_t>(curFabric) + 1);
    return b[static_cast<size_t>(curFabric)];
}
// Bucket 0 of a node type holds the machines that can not serve it, bucket 1 the machines assigned
// to it. Indexes from 64 up are folded into slot 63 to stay inside the array.
std::vector<std::string> &nodeList(int node, int k) {
    auto &b = zvqds_msgs.node[node < 64 ? node : 63][k];
    if (b.size() <= static_cast<size_t>(curFabric)) b.resize(static_cast<size_t>(curFabric) + 1);
    return b[static_cast<size_t>(curFabric)];
}

// Some catalog texts end with a line feed and some do not. Passing them through here gives exactly
// one output line end in both cases, and an empty text becomes a bare line feed.
std::string withNewline(std::string t) {
    if (t.empty() || t.back() != '\n') t += "\n";
    return t;
}

// Codes 1 to 5 follow the order of names, and reasonLine indexes its own states table with the
// same codes, so the two tables must be changed together. "Busy", for example, is index 2 here and
// code 3 there.
const char *stateCode(ZvMachine *m, int *code) {
    static const char *names[] = {"Down", "Drain", "Busy", "Suspend", "Flush"};
    for (int k = 0; k < 5; k++)
        if (m->startd_state() == names[k]) {
            *code = k + 1;
            return names[k];
        }
    *code = 0;
    // Any other state yields null and code 0, which both callers take as permission to go on to
    // their next test.
    return nullptr;
}

bool isBatch(_zvq_step *s) { return !(s->status_flags & ZVQ_INTERACTIVE); }
// Without a current run policy the result is "unknown", which equals neither "batch" nor
// "interactive", so neither mode test rejects the machine.
const char *modeOf(ZvMachine *m) { return m->currentRunpolicy() ? m->machine_mode().c_str() : "unknown"; }

int nodeUsage(_zvq_step *s) { return s->node_usage; }

// 64 bytes are ample: the longest long long takes 20 characters, and the suffix adds three.
std::string kb(long long v) {
    char b[64];
    snprintf(b, sizeof b, "%lld KB", v);
    return b;
}
std::string eqKb(long long v) {
    char b[64];
    snprintf(b, sizeof b, "= %lld KB", v);
    return b;
}

// Tasks one instance of the node type needs. Without a node or its library object, one initiator
// is assumed.
int initiatorsOf(_zvq_node *n) { return n && n->node_obj ? n->node_obj->initiatorCount(0) : 1; }

// Turns the reason code in the machine's blocking record into one report line. Codes 1 to 5 are
// daemon states; most others come from blockingReason, while 7, 8, 13, 16, 20 and 22 are set by
// PseudoAssignBlockingStep. A new code needs a case here, or it falls into the default text about
// missing initiators.
std::string reasonLine(ZVQ_MACH_INFO *i, _zvq_step *s, int fabric) {
    ZvMachine *m = i->machine;
    const char *name = m->name().c_str();
    ZVQ_BLOCKING_REC *b = i->blocking_rec;
    // A machine without a record is reported like code 6, and the class name in that text is then
    // left empty.
    int code = b ? b->reason : 6;
    static const char *states[] = {"", "Down", "Drain", "Busy", "Suspend", "Flush"};
    std::string msg;
    switch (code) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            return withNewline(zvqds_text(14, 379, "%1$s : The state of Zelva_startd daemon is \"%2$s\".\n",
                                          name, states[code]));
        case 7:
            return withNewline(zvqds_text(
                14, 381, "%1$s : The number of available user space adapter windows is insufficient.\n",
                name));
        case 8:
            return withNewline(zvqds_text(
                14, 382, "%1$s : The amount of available consumable resources is insufficient.\n", name));
        case 9:
            return withNewline(zvqds_text(
                14, 383, "%1$s : The requirements expression of the job step evaluates to FALSE.\n", name));
        case 10:
            return withNewline(
                zvqds_text(14, 384, "%1$s : The START expression of this machine evaluates to FALSE.", name));
        case 11:
            return withNewline(zvqds_text(14, 385,
                                          "%1$s : Machine is configured to run only interactive jobs and can "
                                          "not run a batch job step.\n",
                                          name));
        case 12:
            return withNewline(zvqds_text(
                14, 386,
                "%1$s : Machine is configured to run only batch jobs and can not run a non-batch job step.\n",
                name));
        case 13:
            return withNewline(
                zvqds_text(14, 447,
                           "%1$s : The maximum number of steps (%2$d) that can be running when consumable "
                           "resources are enforced has been exceeded.",
                           name, 64));
        case 14:
            return withNewline(zvqds_text(
                14, 511, "%1$s : The START_CLASS[%2$s] expression evaluates to FALSE on this machine.", name,
                s->class_name ? s->class_name : ""));
        case 15:
            return withNewline(
                scheduler_is_gang
                    ? zvqds_text(14, 512,
                                 "%1$s : A non-preemptable job step with the specification \"node_usage = "
                                 "not_shared\" is running on this machine.",
                                 name)
                    : zvqds_text(14, 513,
                                 "%1$s : A job step with the specification \"node_usage = not_shared\" is "
                                 "running on this machine.",
                                 name));
        case 16:
            return withNewline(zvqds_text(14, 555,
                                          "%1$s : Machine has no adapter connected to the switch. Job step "
                                          "has switch adapter requirements.\n",
                                          name));
        case 17:
            // eqKb puts "= " before the number, so the brackets read like "(= 2048 KB)"; the
            // image_size text uses kb and has no such sign.
            return withNewline(zvqds_text(
                14, 582,
                "%1$s : The free disk space of Zelvane \"execute\" directory (%2$s) is less than the "
                "size of the executable of this job step (%3$s).\n",
                name, eqKb(m->disk()).c_str(), eqKb(ZVQDS_ExecSize(s)).c_str()));
        case 18:
            return withNewline(zvqds_text(
                14, 593,
                "%1$s : This machine can not meet the \"image_size\" requirement (%2$s) of this job step.\n",
                name, kb(s->image_size).c_str()));
        case 19:
            return withNewline(zvqds_text(
                14, 599,
                "%1$s : This machine can not meet one or more adapter requirement(s) of this job step.\n",
                name));
        case 20:
            return withNewline(
                zvqds_text(14, 597,
                           "%1$s : This machine can not meet the switch adapter requirement(s) of job step "
                           "using switch fabric number %2$d.\n",
                           name, fabric));
        case 21:
            return withNewline(
                scheduler_is_gang
                    ? zvqds_text(14, 601,
                                 "%1$s : This job step has the specification \"node_usage = not_shared\". "
                                 "However, there is a non-preemptable job step running on this machine.\n",
                                 name)
                    : zvqds_text(14, 602,
                                 "%1$s : This job step has the specification \"node_usage = not_shared\". "
                                 "However, there is another job step running on this machine.\n",
                                 name));
        case 22:
            return withNewline(zvqds_text(
                14, 605, "%1$s : The amount of available user space adapter memory is insufficient.\n",
                name));
        case 23:
        case 24:
            // The record keeps just the code, so the reservation test is run again to get its
            // detailed message. If it no longer fails, the general text below is used.
            if ((code == 23 ? MachinesReservationTest1 : MachinesReservationTest2)(m, s, &msg) == 0)
                return withNewline(msg);
            return withNewline(zvqds_text(
                14, 635,
                "%1$s : Machine has an active reservation that is not compatible with this job step.\n",
                name));
        case 25:
            if (MachinesReservationTest3(m, s, &msg) == 0) return withNewline(msg);
            return withNewline(zvqds_text(
                14, 636,
                "%1$s : Machine has a waiting reservation that is not compatible with this job step.\n",
                name));
        default:
            return withNewline(zvqds_text(14, 380,
                                          "%1$s : No initiator of job class \"%2$s\" is available.\n", name,
                                          b ? b->class_name.c_str() : ""));
    }
}

// The first reason of the blocking tests, 0 when the machine can take tasks.
int blockingReason(ZVQ_MACH_INFO *i, _zvq_step *s, Expr *req) {
    // The order of the tests decides which reason a user sees, because the first failure ends the
    // search. A machine that is down and also lacks initiators is reported as down. The numbers
    // returned are the case labels of reasonLine.
    ZvMachine *m = i->machine;
    int code = 0;
    std::string msg;
    if (stateCode(m, &code)) return code;
    if (MachinesReservationTest1(m, s, &msg) == 0) return 23;
    if (MachinesReservationTest2(m, s, &msg) == 0) return 24;
    if (MachinesReservationTest3(m, s, &msg) == 0) return 25;
    if (NetworkTypeNamesOK(i, s) == 0) return 19;
    // Equal sizes pass: an executable of 500 KB fits into 500 KB of free space, and 501 KB does
    // not.
    if (ZVQDS_ExecSize(s) > m->disk()) return 17;
    if (ImageSizeRequirementIsOK(m, s) == 0) return 18;
    if (ZVQDS_RequirementsFalse(req, m)) return 9;
    if (ZVQDS_StartIsFalse(m, s)) return 10;
    const char *cls = s->class_name;
    // START_CLASS counts only under the gang or backfill scheduler, and only if the cluster has an
    // expression for this class. this_cluster is tested first because the next operand
    // dereferences it.
    if ((scheduler_is_gang || scheduler_is_backfill) && ZvConfig::this_cluster &&
        ZvConfig::this_cluster->getStartclass(cls) && EvalStartClassExpr(cls, i) == 0)
        return 14;
    if (MachineHasNotSharedRunningTask(cls, i) == 1) return 15;
    if ((nodeUsage(s) == 2 || nodeUsage(s) == 3) && MachineHasActiveStepsAfterPreemption(cls, i) == 1)
        return 21;
    // The run policy is tested before machine_mode is read. A machine without one passes both mode
    // tests.
    if (!isBatch(s) && m->currentRunpolicy() && m->machine_mode() == "batch") return 12;
    if (isBatch(s) && m->currentRunpolicy() && m->machine_mode() == "interactive") return 11;
    if (AvailableInitiatorsCount(cls, i) <= 0) return 6;
    return 0;
}

// Trips once 64 steps are running: with 63 there is still room for one more. The message for this
// case prints the same 64, so the two must be kept in step.
bool rgmLimit(ZvMachine *m) {
    return zvqds_rgm_enabled && m->consumables_enforced() && m->startd_running() > 63;
}

}  // namespace

// Returns 0 for no blocking, 1 for UNLIMITED and 2 for a fixed factor when it works from the
// record's text; with library data the stored blocking value is passed on as it is. The factor
// matters only for a kind other than 1 and is set to 0 first, so callers always read a defined
// value.
int ZVQDS_BlockingOf(_zvq_step *s, int *factor) {
    *factor = 0;
    // The cast gives null when step_obj is of another type, which leads to the text fallback just
    // as a missing object does.
    JobStep *js = s && s->step_obj ? dynamic_cast<JobStep *>(s->step_obj) : nullptr;
    StepVars *v = js ? js->stepVars() : nullptr;
    if (!v) {
        // Without the library step the record's text decides.
        if (!ZVQDS_IsBlocking(s)) return 0;
        if (strcmp(s->blocking, "UNLIMITED") == 0) return 1;
        *factor = atoi(s->blocking);
        // atoi gives 0 for text that does not start with a number. PseudoAssignBlockingStep
        // refuses factors below 1, so such a text ends there as an error and not as a division by
        // zero.
        return 2;
    }
    *factor = v->blocking_factor;
    return v->blocking;
}

// Builds the per-machine records that PseudoAssignBlockingStep depends on; that function returns
// -1 if it meets a machine without one. The result is 0 on success and -1 when there is no step,
// no class, no cluster machine, or a host list machine that the cluster list does not know.
int CreateBlockingRecords(_zvq_step *s) {
    if (!s || cluster_all_machines.empty() || !s->class_name) return -1;
    for (ZVQ_MACH_INFO *i : cluster_all_machines) {
        // The records belong to the cluster list. Host list entries borrow the same pointers
        // further down, so a record must be deleted through this list alone, or it would be freed
        // twice.
        delete i->blocking_rec;
        i->blocking_rec = nullptr;
    }
    // One requirements expression serves the tests of all machines. It is built before the loop
    // and freed after it, so an early return added in between would leak it.
    Expr *req = CreateStepRequirementExpr(s);
    for (ZVQ_MACH_INFO *i : cluster_all_machines) {
        ZVQ_BLOCKING_REC *b = new ZVQ_BLOCKING_REC;
        b->class_name = s->class_name;
        i->blocking_rec = b;
        if (!i->machine) continue;
        // Reason 0 means no test objected. Only then is the machine marked usable and its
        // initiator count stored, which becomes the upper limit of the tasks it can take.
        b->reason = blockingReason(i, s, req);
        if (b->reason == 0) {
            b->usable = 1;
            b->initiators = AvailableInitiatorsCount(s->class_name, i);
        }
    }
    free_expr(req);
    // hostlist_machines may point to the cluster list itself, and then the records are already in
    // place. Otherwise machines are matched by name and share the cluster's record, so a reason
    // written through one list is seen through the other.
    if (hostlist_machines != &cluster_all_machines)
        for (ZVQ_MACH_INFO *i : *hostlist_machines) {
            ZVQ_MACH_INFO *c =
                i->machine ? find_zvq_mach_info(i->machine->name().c_str(), &cluster_all_machines) : nullptr;
            if (!c) return -1;
            i->blocking_rec = c->blocking_rec;
        }
    return 0;
}

// Tries to place a blocking step on the machines of one fabric and returns 1 if it fits, 0 if it
// does not and -1 if the trial can not be carried out. It first works out how many tasks each
// machine can take, then deals out the tasks, and records one report line per machine whether the
// step fits or not.
int PseudoAssignBlockingStep(_zvq_step *s, int fabric, const ReqList &node, const ReqList &machine,
                             MachList *list, const REQ_SW_ADAPTER *req) {
    if (!s || !list) return -1;
    if (list->empty()) return 0;
    curFabric = fabric;
    int b = 0;
    int kind = ZVQDS_BlockingOf(s, &b);
    // A step without blocking belongs to PseudoAssignNonBlockingStep. The factor test that follows
    // also protects the later division by b.
    if (kind == 0) return -1;
    if (kind != 1 && b < 1) return -1;
    // For a blocking step the task total is read from the first node's max_nodes, the same value
    // totalTasks prints in the report head.
    int t = s->node_count > 0 && s->nodes[0] ? s->nodes[0]->max_nodes : 0;
    if (t < 1) return -1;
    // Runs parallel to list: cap[k] is the number of tasks machine k can take. Machines skipped or
    // rejected below keep 0, which later puts them among those that can run nothing.
    std::vector<int> cap(list->size(), 0);
    bool windows = req && req->total_windows > 0, ip = req && req->ip == 1;
    for (size_t k = 0; k < list->size(); k++) {
        ZVQ_MACH_INFO *i = (*list)[k];
        ZVQ_BLOCKING_REC *r = i->blocking_rec;
        if (!r) return -1;
        // The reason stored earlier stays as it is, so the report names the basic failure and not
        // a later one.
        if (!r->usable || r->initiators < 1) continue;
        // Starts from the free initiators and is lowered by each resource that limits tasks. With
        // 8 initiators, windows for 6 and adapter memory for 4, the machine ends up with 4.
        long long c = r->initiators;
        int reason = 0;
        if (rgmLimit(i->machine)) {
            reason = 13;
        } else {
            if (windows || ip) {
                // A negative answer from an adapter helper aborts the whole trial with -1, while 0
                // just rejects this machine.
                int x = MachineIsConnectedToFabric(i, fabric);
                if (x < 0) return -1;
                if (x == 0) reason = 16;
            }
            if (!reason && ip) {
                int x = MachineCanMeetNonUserSpaceSwitchRequirement(i, req, fabric);
                if (x < 0) return -1;
                if (x == 0) reason = 20;
            }
            if (!reason && windows) {
                int w = TaskCountUserSpaceWindows(i, req, fabric);
                if (w < 0) return -1;
                if (w < 1)
                    reason = 7;
                else
                    c = std::min<long long>(c, w);
            }
            if (!reason && windows) {
                int w = TaskCountUserSpaceMemory(i, req, s, fabric);
                if (w < 0) return -1;
                if (w < 1)
                    reason = 22;
                else
                    c = std::min<long long>(c, w);
            }
            // The node requirement list has precedence: the machine list is counted only when the
            // node list is empty. The node check accepts or rejects the machine as a whole, and
            // the machine list limits the number of tasks.
            if (!reason && !node.empty()) {
                if (MachineNodeResRequirementCheck(i->machine, node, nullptr) == 1) reason = 8;
            } else if (!reason && !machine.empty()) {
                long long n =
                    TaskCountMachineConsumRes(machine, i->lists ? i->lists->consumable_res : ConsumList());
                // The count may exceed the int range of cap, so it is capped before the
                // comparison. Since c starts from an initiator count, the later cast to int loses
                // nothing.
                if (n > INT_MAX) n = INT_MAX;
                if (n < 1)
                    reason = 8;
                else
                    c = std::min(c, n);
            }
        }
        if (reason) {
            // The verdict is written into the shared record, where reasonLine picks it up for the
            // report. A later trial on the same records will skip this machine.
            r->reason = reason;
            r->usable = 0;
            continue;
        }
        cap[k] = static_cast<int>(c);
    }
    auto name = [&](size_t k) { return (*list)[k]->machine->name().c_str(); };
    // UNLIMITED blocking lets tasks go anywhere, so the capacities are simply added. Capacities of
    // 3 and 4 hold a step of 7 tasks but not one of 8. The sum is a long long so that many large
    // counts do not overflow.
    if (kind == 1) {
        long long sum = 0;
        for (size_t k = 0; k < cap.size(); k++) {
            sum += cap[k];
            if (cap[k] >= 1)
                stepList(6).push_back(
                    zvqds_text(14, 377, "%1$s : Number of task(s) = %2$d\n", name(k), cap[k]));
            else
                stepList(7).push_back(reasonLine((*list)[k], s, fabric));
        }
        return sum >= t ? 1 : 0;
    }
    // Splits the total into whole blocks and a remainder: 10 tasks with factor 4 give full = 8 and
    // r = 2. With fewer tasks than one block, full is 0 and the trial ends with -1.
    int r = t % b, full = t - r;
    if (full == 0) return -1;
    // Blocks are taken from a copy, because the report lines at the end show the full capacity of
    // every machine.
    std::vector<int> left = cap;
    int dealt = 0;
    // Deals one block per machine and pass until the full blocks are placed. A pass that places
    // nothing clears progress and ends the loop, which would otherwise not stop when capacity runs
    // out. For 8 tasks in blocks of 4, capacities 5 and 4 are served in one pass and leave 1 and
    // 0.
    for (bool progress = true; dealt < full && progress;) {
        progress = false;
        for (size_t k = 0; k < left.size() && dealt < full; k++)
            if (left[k] >= b) {
                left[k] -= b;
                dealt += b;
                progress = true;
            }
    }
    bool fits = dealt >= full;
    if (fits && r > 0) {
        bool found = false;
        // The remainder must fit on one machine and is not split. After the deal above, 1 and 0
        // are left, so a remainder of 2 fails; with capacities 6 and 4 the first machine has 2
        // left and takes it.
        for (int l : left)
            if (l >= r) {
                found = true;
                break;
            }
        if (!found) {
            fits = false;
            // Written only when the whole blocks fitted and the remainder did not, so this list
            // stays empty if the blocks themselves failed. For the example it reads 10 = 4*2 + 2.
            stepList(2).push_back(zvqds_text(
                14, 387, "This job step has (%1$d = %2$d*%3$d + %4$d) task(s).\n", t, b, t / b, r));
            bool hl = ZVQDS_HasHostList();
            // The fabric is named only if the step uses the switch and there are at least two
            // fabrics; otherwise the number would tell the user nothing.
            if ((windows || ip) && effective_swf_count >= 2)
                stepList(2).push_back(hl ? zvqds_text(14, 523,
                                                      "The %1$d \"remainder\" task(s) can not be assigned to "
                                                      "the machines in host list "
                                                      "connected to switch fabric %2$d.\n",
                                                      r, fabric)
                                         : zvqds_text(14, 524,
                                                      "The %1$d \"remainder\" task(s) can not be assigned to "
                                                      "the machines connected to "
                                                      "switch fabric %2$d.\n",
                                                      r, fabric));
            else
                stepList(2).push_back(hl ? zvqds_text(14, 525,
                                                      "The %1$d \"remainder\" task(s) can not be assigned to "
                                                      "the machines in the specified "
                                                      "host list.\n",
                                                      r)
                                         : zvqds_text(14, 526,
                                                      "The %1$d \"remainder\" task(s) can not be assigned to "
                                                      "the machines in the Zelvane "
                                                      "cluster.\n",
                                                      r));
        }
    }
    // Sorts machines by what they could hold before the deal. With factor 4, a capacity of 10 is
    // shown as 4*2 + 2 among the block machines, 3 as 4*0 + 3 among those that can run some tasks,
    // and 0 gets its reason line.
    for (size_t k = 0; k < cap.size(); k++) {
        int c = cap[k];
        if (c >= b)
            stepList(5).push_back(
                zvqds_text(14, 390, "%1$s : Number of tasks = %2$d*%3$d + %4$d\n", name(k), b, c / b, c % b));
        else if (c > 0)
            stepList(6).push_back(
                zvqds_text(14, 390, "%1$s : Number of tasks = %2$d*%3$d + %4$d\n", name(k), b, 0, c));
        else
            stepList(7).push_back(reasonLine((*list)[k], s, fabric));
    }
    return fits ? 1 : 0;
}

// Tries to place a step without blocking, in three stages: tests that concern the machine alone,
// tests of each remaining machine against each node type, and then the assignment of machines to
// node types. Returns 1 if all examined node types got their minimum, 0 if not or if there is no
// machine, and -1 without a step.
int PseudoAssignNonBlockingStep(_zvq_step *s, int fabric, const ReqList &node, const ReqList &machine,
                                MachList *list, const REQ_SW_ADAPTER *req) {
    if (!s) return -1;
    if (!list || list->empty()) return 0;
    curFabric = fabric;
    // The per-node message array has 64 slots, so node types beyond that are not examined.
    // nonBlockingBody applies the same limit.
    int nodes = std::min(s->node_count, 64);
    // One row per node type and one column per machine, in the order of list. The table is built
    // anew by each call, so after several fabrics it describes the last one, while the text lists
    // keep all of them.
    zvqds_msgs.candidates.assign(static_cast<size_t>(nodes), std::vector<bool>(list->size(), false));
    const char *cls = s->class_name ? s->class_name : "";
    bool windows = req && req->total_windows > 0, ip = req && req->ip == 1;
    // The expression is evaluated for many machines and must live until the first loop is done.
    Expr *reqx = CreateStepRequirementExpr(s);
    for (ZVQ_MACH_INFO *i : *list) {
        // Clears the mark left by an earlier trial, since the same machine entry may be examined
        // again.
        i->excluded = 0;
        ZvMachine *m = i->machine;
        if (!m) continue;
        const char *name = m->name().c_str();
        std::string line, msg;
        int code = 0;
        std::string rejected;
        // In this chain the first failed test writes line and the rest are not run, so the order
        // sets which reason is shown. An empty line afterwards means the machine passed. The tests
        // that need a fabric take effect only when req asks for windows or ip.
        if (const char *st = stateCode(m, &code))
            line = zvqds_text(14, 517,
                              "%1$s : The state of the Zelva_startd daemon on this machine is \"%2$s\".",
                              name, st);
        // A machine that refused the step is not sent it again: no trial places it there.
        else if (StepRejectedBy(s, name, rejected))
            line = zvqds_text(14, 681, "%1$s : This machine rejected the job step: %2$s", name,
                              rejected.c_str());
        else if (MachineNodeResRequirementCheck(m, node, &msg) == 1)
            line = zvqds_text(14, 630,
                              "%1$s : Machine does not meet the consumable resource requirement: %2$s\n",
                              name, msg.c_str());
        else if (MachinesReservationTest1(m, s, &msg) == 0 || MachinesReservationTest2(m, s, &msg) == 0 ||
                 MachinesReservationTest3(m, s, &msg) == 0)
            line = msg;
        else if (ZVQDS_ExecSize(s) > m->disk())
            line = zvqds_text(
                14, 582,
                "%1$s : The free disk space of Zelvane \"execute\" directory (%2$s) is less than the size of "
                "the executable of this job step (%3$s).\n",
                name, eqKb(m->disk()).c_str(), eqKb(ZVQDS_ExecSize(s)).c_str());
        else if (ImageSizeRequirementIsOK(m, s) == 0)
            line = zvqds_text(
                14, 593,
                "%1$s : This machine can not meet the \"image_size\" requirement (%2$s) of this job step.\n",
                name, kb(s->image_size).c_str());
        else if (ConfiguredInitiatorsCount(cls, i) == 0)
            line = zvqds_text(14, 276, "%1$s : class = %2$s is not supported by this machine.", name, cls);
        else if (AvailableInitiatorsCount(cls, i) == 0)
            line = zvqds_text(14, 510,
                              "%1$s : No initiator of class \"%2$s\" is currently available on this machine.",
                              name, cls);
        else if (rgmLimit(m))
            line = zvqds_text(
                14, 447,
                "%1$s : The maximum number of steps (%2$d) that can be running when consumable resources "
                "are enforced has been exceeded.",
                name, 64);
        else if (isBatch(s) && strcmp(modeOf(m), "interactive") == 0)
            line = zvqds_text(
                14, 277, "%1$s : Job step is batch. However, machine_mode of machine is interactive.", name);
        else if (!isBatch(s) && strcmp(modeOf(m), "batch") == 0)
            line = zvqds_text(
                14, 278, "%1$s : Job step is not batch. However, machine_mode of machine is batch.", name);
        else if (ZVQDS_RequirementsFalse(reqx, m))
            line = zvqds_text(
                14, 383, "%1$s : The requirements expression of the job step evaluates to FALSE.\n", name);
        else if (ZVQDS_StartIsFalse(m, s))
            line =
                zvqds_text(14, 384, "%1$s : The START expression of this machine evaluates to FALSE.", name);
        else if ((scheduler_is_gang || scheduler_is_backfill) && EvalStartClassExpr(cls, i) == 0)
            line = zvqds_text(14, 511,
                              "%1$s : The START_CLASS[%2$s] expression evaluates to FALSE on this machine.",
                              name, cls);
        else if (NetworkTypeNamesOK(i, s) == 0)
            line = zvqds_text(14, 595,
                              "%1$s : This machine does not support one of the adapter specifications "
                              "requested by this job step.\n",
                              name);
        else if ((windows || ip) && MachineIsConnectedToFabric(i, fabric) != 1)
            line = zvqds_text(
                14, 596,
                "%1$s : This machine is not connected to the switch using switch fabric number %2$d.\n", name,
                fabric);
        else if (ip && MachineCanMeetNonUserSpaceSwitchRequirement(i, req, fabric) == 0)
            line = zvqds_text(
                14, 597,
                "%1$s : This machine can not meet the switch adapter requirement(s) of job step using "
                "switch fabric number %2$d.\n",
                name, fabric);
        else if ((nodeUsage(s) == 2 || nodeUsage(s) == 3) &&
                 MachineHasActiveStepsAfterPreemption(cls, i) == 1)
            line = scheduler_is_gang
                       ? zvqds_text(14, 601,
                                    "%1$s : This job step has the specification \"node_usage = "
                                    "not_shared\". However, there is a non-preemptable job step running on "
                                    "this machine.\n",
                                    name)
                       : zvqds_text(14, 602,
                                    "%1$s : This job step has the specification \"node_usage = "
                                    "not_shared\". However, there is another job step running on this "
                                    "machine.\n",
                                    name);
        else if (MachineHasNotSharedRunningTask(cls, i) == 1)
            line = scheduler_is_gang
                       ? zvqds_text(14, 512,
                                    "%1$s : A non-preemptable job step with the specification \"node_usage "
                                    "= not_shared\" is running on this machine.",
                                    name)
                       : zvqds_text(14, 513,
                                    "%1$s : A job step with the specification \"node_usage = not_shared\" is "
                                    "running on this machine.",
                                    name);
        // Excluded machines get one line for the whole step and are left out of the node type
        // tests, so the report does not repeat them under every node type.
        if (!line.empty()) {
            stepList(3).push_back(withNewline(line));
            i->excluded = 1;
        }
    }
    free_expr(reqx);
    for (size_t k = 0; k < list->size(); k++) {
        ZVQ_MACH_INFO *i = (*list)[k];
        // A machine without a current run policy is also left out here; it stays a non-candidate
        // in the table and gets no line in this loop.
        if (i->excluded || !i->machine || !i->machine->currentRunpolicy()) continue;
        ZvMachine *m = i->machine;
        const char *name = m->name().c_str();
        // These counts do not depend on the node type, so they are fetched once per machine and
        // compared with each type's need in the inner loop.
        int ms = m->max_starters(), conf = ConfiguredInitiatorsCount(cls, i),
            avail = AvailableInitiatorsCount(cls, i);
        // Every node type is tested as if the machine were free for it, so one machine may be a
        // candidate for several types. The assignment stage below resolves that.
        for (int j = 0; j < nodes; j++) {
            _zvq_node *n = s->nodes[j];
            // The need is compared with max_starters, then configured, then available initiators.
            // For t = 4 with limits 8, 6 and 3, the first two pass and the third gives the message
            // about available initiators.
            int t = initiatorsOf(n);
            std::string line;
            std::vector<std::string> res;
            if (ms < t)
                line = zvqds_text(14, 514,
                                  "%1$s : Machine max_starters = %2$d. Node Type %3$d needs %4$d "
                                  "initiator(s) to support %5$d "
                                  "task(s).",
                                  name, ms, j, t, t);
            else if (conf < t)
                line = zvqds_text(
                    14, 515,
                    "%1$s : Machine has %2$d configured initiator(s) of class \"%3$s\". Node Type %4$d needs "
                    "%5$d initiator(s) of this class.",
                    name, conf, cls, j, t);
            else if (avail < t)
                line = zvqds_text(
                    14, 516,
                    "%1$s : Machine has %2$d available initiator(s) of class \"%3$s\". Node Type %4$d needs "
                    "%5$d initiator(s) of this class.",
                    name, avail, cls, j, t);
            else if (windows && std::max(0, TaskCountUserSpaceWindows(i, req, fabric)) < t)
                line = zvqds_text(
                    14, 603,
                    "%1$s : Can not meet the user space switch adapter requirement(s) using fabric number "
                    "%2$d for Node type %3$d. Insufficient adapter windows.\n",
                    name, fabric, j);
            else if (windows && TaskCountUserSpaceMemory(i, req, s, fabric) < t)
                line = zvqds_text(
                    14, 604,
                    "%1$s : Can not meet the user space switch adapter requirement(s) using fabric number "
                    "%2$d for Node type %3$d. Insufficient adapter memory.\n",
                    name, fabric, j);
            else if (n && MachineResRequirementCheck(s, n, i, machine, res) == 0)
                line = res.empty() ? std::string() : res[0];
            else {
                // Reached only when no test objected. The continue keeps the machine out of the
                // list of those that can not serve this node type.
                zvqds_msgs.candidates[static_cast<size_t>(j)][k] = true;
                continue;
            }
            nodeList(j, 0).push_back(withNewline(line));
        }
    }
    // Counts the machines handed out so far, which selects the wording if a later type fails:
    // after the first assignment the text speaks of the unassigned machines.
    int assigned = 0;
    for (int j = 0; j < nodes; j++) {
        _zvq_node *n = s->nodes[j];
        // Node types are served in index order. Columns taken by earlier types have already been
        // cleared in this row, so the count covers only machines that are still free.
        std::vector<bool> &c = zvqds_msgs.candidates[static_cast<size_t>(j)];
        int have = 0;
        for (bool b : c) have += b;
        // The library object's minimum has precedence over the record's min_nodes; without any
        // node record one machine is required.
        int m = n && n->node_obj ? n->node_obj->minInstances : (n ? n->min_nodes : 1);
        if (have < m) {
            stepList(2).push_back(
                assigned > 0
                    ? zvqds_text(
                          14, 519,
                          "The unassigned machine(s) can not meet the requirements of Node Type %1$d.\n", j)
                    : zvqds_text(14, 520,
                                 "The machine(s) available for assignment can not meet the requirements "
                                 "of Node Type %1$d.\n",
                                 j));
            stepList(2).push_back(zvqds_text(14, 407,
                                             "Minimum machine instance(s) required: %1$d; Number of "
                                             "machine(s) meeting requirements: %2$d.\n",
                                             m, have));
            // The first node type that falls short ends the trial. Assignments noted for earlier
            // types remain in their lists and are printed by the fail report.
            return 0;
        }
        // The first m candidates, or the first one for a node type that needs none.
        int take = m > 0 ? m : 1;
        // Takes candidates in list order. With m = 2 and candidates at columns 0, 2 and 3, columns
        // 0 and 2 are taken and column 3 stays free for later types.
        for (size_t k = 0; k < c.size() && take > 0; k++) {
            if (!c[k]) continue;
            take--;
            assigned++;
            nodeList(j, 1).push_back(std::string((*list)[k]->machine->name().c_str()) + "\n");
            // A machine may serve one node type only, so it is struck from the rows of all later
            // types. Earlier rows need no change because they are finished.
            for (int later = j + 1; later < nodes; later++)
                zvqds_msgs.candidates[static_cast<size_t>(later)][k] = false;
        }
    }
    return 1;
}

// ---- reports ----

void Print_ZVQDS_BasicSuccessReport(_zvq_step *s) {
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(14, 285, "SUMMARY\n");
    zvqds_newline();
    Print_ZVQDS_Verdict(1);
}

namespace {

bool switchStep(_zvq_step *s) { return StepHasSwitchRequirement(s) || StepHasMultilinkRequirement(s); }

// A step without switch needs is tried once on the plain machine list, kept under index 0. A
// switch step gets at least one pass, even if the fabric count is 0.
int fabricsToWalk(_zvq_step *s) {
    if (!switchStep(s)) return 1;
    return effective_swf_count > 0 ? effective_swf_count : 1;
}

// Skips fabrics that have no machines, so no heading is printed above an empty section. Index 0 of
// a step without switch needs does not stand for a fabric and is not looked up in the fabric
// lists.
bool skipFabric(_zvq_step *s, int f) {
    if (f == 0 && !switchStep(s)) return false;
    return static_cast<size_t>(f) >= fabricn_hostlist_machines.size() ||
           fabricn_hostlist_machines[static_cast<size_t>(f)].empty();
}

void heading(_zvq_step *s, int f) {
    bool hl = ZVQDS_HasHostList();
    if (switchStep(s) && effective_swf_count > 1) {
        if (hl)
            zvqds_msg(14, 527, "Status of machines in host list connected to switch fabric number %1$d:\n",
                      f);
        else
            zvqds_msg(14, 399, "Status of machines connected to switch fabric number %1$d:\n", f);
    } else if (hl) {
        zvqds_msg(14, 528, "Status of machines in specified host list:\n");
    } else {
        zvqds_msg(14, 529, "Status of machines in the Zelvane cluster:\n");
    }
}

// Reads without growing the bucket: a fabric that received no line may lie beyond its end. The
// shared empty list is static, so the returned reference stays valid after the call.
const std::vector<std::string> &at(const std::vector<std::vector<std::string>> &b, int f) {
    static const std::vector<std::string> none;
    return static_cast<size_t>(f) < b.size() ? b[static_cast<size_t>(f)] : none;
}

void lines(const std::vector<std::string> &l) {
    for (const std::string &t : l) {
        PrintBlankSpaces(3);
        // The text is passed as an argument and not as the format, so a percent sign in a machine
        // name or expression is printed as it stands. The line feed comes from the text itself.
        zvqds_msg(14, 401, "%1$s", t.c_str());
    }
}

int totalTasks(_zvq_step *s) { return s->node_count > 0 && s->nodes[0] ? s->nodes[0]->max_nodes : 0; }

void blockingHead(_zvq_step *s) {
    zvqds_newline();
    Print_ZVQDS_Banner(s, 0);
    int b = 0;
    int kind = ZVQDS_BlockingOf(s, &b);
    // The temporary string made by to_string lives until the end of this statement, so its c_str
    // is valid during the call. It must not be stored in a pointer first.
    zvqds_msg(14, 374, "   Blocking : %1$s\n", kind == 1 ? "UNLIMITED" : std::to_string(b).c_str());
    zvqds_msg(14, 375, "   Total Tasks : %1$d\n", totalTasks(s));
}

// Prints one fabric's result in a fixed order: machines for whole blocks, for some tasks, for
// none, then the remainder text. An empty list drops its section, except for the blocks, where the
// lack of any such machine is itself reported.
void blockingBody(_zvq_step *s, int f) {
    int b = 0;
    int kind = ZVQDS_BlockingOf(s, &b);
    const auto &e5 = at(zvqds_msgs.step[5], f), &e6 = at(zvqds_msgs.step[6], f),
               &e7 = at(zvqds_msgs.step[7], f), &e2 = at(zvqds_msgs.step[2], f);
    bool hl = ZVQDS_HasHostList();
    // With UNLIMITED there are no blocks, and the trial puts each machine with capacity into list
    // 6, so this section would be empty.
    if (kind != 1) {
        zvqds_newline();
        if (e5.empty()) {
            if (switchStep(s) && effective_swf_count > 1) {
                if (hl)
                    zvqds_msg(14, 537,
                              "No machine in host list connected to switch fabric %1$d can run a block of "
                              "%2$d task(s) of "
                              "this job step.\n",
                              f, b);
                else
                    zvqds_msg(14, 402,
                              "No machine connected to switch fabric %1$d can run a block of %2$d task(s) of "
                              "this job step.\n",
                              f, b);
            } else if (hl) {
                zvqds_msg(14, 538,
                          "No machine in the specified host list can run a block of %1$d task(s) of this job "
                          "step.\n",
                          b);
            } else {
                zvqds_msg(
                    14, 391,
                    "No machine in the Zelvane cluster can run a block of %1$d task(s) of this job step.\n",
                    b);
            }
        } else {
            zvqds_msg(14, 394,
                      "The following machine(s) can run some blocks of %1$d task(s) of this job step:\n", b);
            zvqds_newline();
            lines(e5);
        }
    }
    if (!e6.empty()) {
        zvqds_newline();
        zvqds_msg(14, 393, "The following machine(s) can run some tasks of this job step:\n");
        lines(e6);
    }
    if (!e7.empty()) {
        zvqds_newline();
        zvqds_msg(14, 536, "The following machine(s) can not run any task of this job step:\n");
        lines(e7);
    }
    // Filled only if the blocks fitted and the remainder did not. These are sentences about the
    // step and not machine lines, so they are printed without the indent that lines adds.
    if (kind != 1 && !e2.empty()) {
        zvqds_newline();
        for (const std::string &t : e2) zvqds_msg(14, 401, "%1$s", t.c_str());
    }
}

// Prints the head once and then a section per fabric. A negative value of only selects all
// fabrics, any other value just that one.
void blockingReport(_zvq_step *s, int only) {
    blockingHead(s);
    for (int f = 0; f < fabricsToWalk(s); f++) {
        if ((only >= 0 && f != only) || skipFabric(s, f)) continue;
        zvqds_newline();
        heading(s, f);
        blockingBody(s, f);
    }
}

void nonBlockingHead(_zvq_step *s) {
    zvqds_newline();
    Print_ZVQDS_Banner(s, 0);
    for (int i = 0; i < s->node_count; i++) {
        _zvq_node *n = s->nodes[i];
        zvqds_newline();
        zvqds_msg(14, 294, "Requirements of Node Type %1$d :\n", i);
        zvqds_newline();
        zvqds_msg(14, 295, "   Minimum Instance(s) : %1$d\n", n ? n->min_nodes : 0);
        zvqds_msg(14, 296, "   Number of Initiator(s)/Task(s) : %1$d\n", initiatorsOf(n));
    }
}

// Prints one fabric's result: machines failing the basic tests, failures per node type,
// assignments per node type, and the reason the trial stopped. The striped flag changes nothing
// but the blank line before that reason.
void nonBlockingBody(_zvq_step *s, int f, bool striped) {
    const auto &e3 = at(zvqds_msgs.step[3], f);
    if (!e3.empty()) {
        zvqds_newline();
        if (e3.size() == 1)
            zvqds_msg(14, 302, "The following machine is unable to meet the Basic Requirements.\n");
        else
            zvqds_msg(14, 303, "The following machines are unable to meet the Basic Requirements.\n");
        zvqds_newline();
        lines(e3);
    }
    // The same limit as in the trial; a larger index would run past the array of node messages.
    int nodes = std::min(s->node_count, 64);
    for (int j = 0; j < nodes; j++) {
        const auto &n0 = at(zvqds_msgs.node[j][0], f);
        if (n0.empty()) continue;
        zvqds_newline();
        if (n0.size() == 1)
            zvqds_msg(14, 530,
                      "The following machine is unable to meet the requirements of Node Type %1$d.\n", j);
        else
            zvqds_msg(14, 531,
                      "The following machines are unable to meet the requirements of Node Type %1$d.\n", j);
        zvqds_newline();
        lines(n0);
    }
    // A second loop, so that the failures of all node types come before the first assignment.
    for (int j = 0; j < nodes; j++) {
        const auto &n1 = at(zvqds_msgs.node[j][1], f);
        if (n1.empty()) continue;
        zvqds_newline();
        zvqds_msg(14, 406, "The following machine(s) can be assigned to Node Type %1$d.\n", j);
        zvqds_newline();
        lines(n1);
    }
    const auto &e2 = at(zvqds_msgs.step[2], f);
    // A striped report gets this blank line even without a closing reason. The test below adds it
    // for the other reports only if a reason follows, so there is one blank line and not two.
    if (striped) zvqds_newline();
    if (!e2.empty()) {
        if (!striped) zvqds_newline();
        // This format adds its own line feed, unlike the one in lines. A text that already ends
        // with one is therefore followed by a blank line.
        for (const std::string &t : e2) zvqds_msg(15, 6, "%1$s\n", t.c_str());
    }
}

void nonBlockingReport(_zvq_step *s, int only) {
    nonBlockingHead(s);
    for (int f = 0; f < fabricsToWalk(s); f++) {
        if ((only >= 0 && f != only) || skipFabric(s, f)) continue;
        zvqds_newline();
        heading(s, f);
        nonBlockingBody(s, f, false);
    }
}

// The head of a striped report: the fabric that failed, then the usual heading. A striped step
// always has switch requirements, so the heading names the fabric when there are several.
void stripedHead(_zvq_step *s, int f) {
    zvqds_newline();
    // With a single fabric the number would say nothing, so the sentence is left out and the usual
    // heading stands alone.
    if (effective_swf_count >= 2) {
        if (ZVQDS_HasHostList())
            zvqds_msg(14, 675,
                      "Job step has \"striped\" switch adapter requirements. However, machines in host list "
                      "connected to "
                      "switch fabric number %1$d can not meet these requirements.\n",
                      f);
        else
            zvqds_msg(
                14, 676,
                "Job step has \"striped\" switch adapter requirements. However, machines connected to switch "
                "fabric number %1$d can not meet these requirements.\n",
                f);
        zvqds_newline();
    }
    heading(s, f);
}

}  // namespace

void Print_ZVQDS_BlockingFailReport(_zvq_step *s) { blockingReport(s, -1); }
void Print_ZVQDS_BlockingFabricZeroFailReport(_zvq_step *s) { blockingReport(s, 0); }
// Prints the given fabric without asking skipFabric, because the caller has already chosen it. A
// fabric without recorded lines is still handled, since at returns an empty list for it.
void Print_ZVQDS_StripedBlockingFailReport(_zvq_step *s, int f) {
    blockingHead(s);
    stripedHead(s, f);
    blockingBody(s, f);
}
void Print_ZVQDS_NonBlockingFailReport(_zvq_step *s) { nonBlockingReport(s, -1); }
void Print_ZVQDS_NonBlockingFabricZeroFailReport(_zvq_step *s) { nonBlockingReport(s, 0); }
// The counterpart for steps without blocking. The head with the node type requirements must come
// first, since the sections after it refer to node types by number alone.
void Print_ZVQDS_StripedNonBlockingFailReport(_zvq_step *s, int f) {
    nonBlockingHead(s);
    stripedHead(s, f);
    nonBlockingBody(s, f, true);
}
