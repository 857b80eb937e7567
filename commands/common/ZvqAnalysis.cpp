// zvq -s: the snapshot, the driver, the banners and the checks of state, class, user and group.
#include "common/ZvqAnalysis.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/ZvQueryJobs.h"
#include "api/ZvQueryMachines.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "common/ZvqLong.h"
#include "common/ZvqStandard.h"
#include "config/Stanza.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/ApiProcess.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/Reservation.h"
#include "model/job/Task.h"
#include "model/machine/ZvMachine.h"
#include "model/request/QueryParms.h"
#include "util/zvtime.h"

// MaxTotalTasksChecks does its work only when the gang or the backfill flag is set.
int scheduler_is_gang = 0, scheduler_is_backfill = 0, scheduler_is_api = 0;
std::vector<ZVQ_SCHEDD_MACHINE *> zvq_schedd_machines;
std::vector<ZVQ_ACTIVE_JOBSTEP *> global_active_jobsteps;
MachList cluster_all_machines;
// Points at the whole cluster by default. Update_hostlist_fabricn_hostlist_machines compares this
// address with that of cluster_all_machines to tell whether there is a separate list, so a mere
// copy of the cluster list counts as separate.
MachList *hostlist_machines = &cluster_all_machines;
// The pointer and the length go together: ZVQDS_HasHostList wants both set. The length also
// chooses between the singular and plural wording of the verdict.
char **Host_List = nullptr;
int Host_List_len = 0;
ConsumList *cluster_floating_resources = nullptr;
int sysprio_threshold = INT_MIN;
ConsumList hostlist_max_machine_resources, hostlist_total_machine_resources;
int is_mt3b_vorlen = 0, cluster_swf_count = 0, real_swf_count = 0, effective_swf_count = 0,
    static_swf_count = 0;
// Slot i becomes 1 once a vector given to Update_global_static_machine_connectivity holds 1 there,
// and that function never sets it back to 0.
std::vector<int> global_static_machine_connectivity;
std::vector<std::string> cluster_switch_req_names, cluster_multilink_req_names, cluster_non_switch_req_names;
std::vector<MachList> fabricn_hostlist_machines;
int step_has_user_space_kcs0_or_sn_single_requirement = 0;
std::vector<ZVQDS_RESERVATION *> global_vec_zvqds_reservation;
int zvqds_reservation_can_be_exceeded = 0;
std::string zvqds_vm_image_algorithm;
int zvqds_rgm_enabled = 0;
ZVQDS_MSGS zvqds_msgs;
// While this is set, emit appends the text to the string instead of printing it. The string stays
// the property of whoever set the pointer.
std::string *zvqds_capture = nullptr;
// A value other than 0 stands in for the current time in nowSeconds, which makes the deferred
// diagnosis repeatable.
long long zvqds_now = 0;

namespace {

// Formats into a string of whatever length is needed: first into a fixed buffer, then, when the
// returned length shows that the text was cut, into one of the right size.
std::string vformat(const char *fmt, va_list ap) {
    char buf[4096];
    va_list copy;
    // The first vsnprintf uses up its argument list, so it works on a copy and ap stays fresh for
    // the second pass.
    va_copy(copy, ap);
    int n = vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // n leaves out the closing null, so 4095 characters still fit the buffer, while 4096 need the
    // second pass.
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    // One more byte gives vsnprintf room for its closing null; the resize below takes it off
    // again.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(static_cast<size_t>(n));
    return big;
}

// The one way out for the report text of these functions, so that capturing works for all of it.
// The text goes through "%s" because it is already formatted: a percent sign in a class name or
// requirement must not be read as a conversion.
void emit(const std::string &text) {
    if (zvqds_capture)
        zvqds_capture->append(text);
    else
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s", text.c_str());
}

// Passing a null pointer to "%s" is undefined, so optional names go through here before they are
// printed.
const char *nz(const char *s) { return s ? s : ""; }

// The owner belongs to the job and not to the step, so a step without a job has none. Callers must
// expect null.
const char *ownerOf(const _zvq_step *s) { return s && s->job ? s->job->owner : nullptr; }

std::string stateText(_zvq_step *s) {
    return GetStepStatus(s->state, s->status_flags, 1, nullptr, nullptr, s->status_text);
}

long long nowSeconds() { return zvqds_now ? zvqds_now : static_cast<long long>(time(nullptr)); }

// A stanza of type by name, else the type's "default" stanza.
Stanza *stanzaOf(const char *name, int type) {
    // An empty name gets no default stanza. Callers thus see null both for a missing name and for
    // a type that has neither the named stanza nor a default one.
    if (!name || !*name) return nullptr;
    Stanza *s = ZvConfig::find_stanza(name, type);
    return s ? s : ZvConfig::find_stanza("default", type);
}

// A name without a record is simply not in use, so it counts as 0.
int countIn(const std::vector<ZVQ_MACH_ACTIVE_RECORD *> &l, const char *name) {
    ZVQ_MACH_ACTIVE_RECORD *r = find_zvq_mach_active_record(name, l);
    return r ? r->count : 0;
}

template <class F>
int countActive(const char *name, F field) {
    // Counts job steps, not tasks: a step with 32 tasks adds 1. field picks the name to compare,
    // and steps for which it gives null are passed over.
    if (!name) return 0;
    int n = 0;
    for (ZVQ_ACTIVE_JOBSTEP *a : global_active_jobsteps) {
        if (!a->step) continue;
        const char *v = field(a->step);
        if (v && strcmp(v, name) == 0) n++;
    }
    return n;
}

}  // namespace

// The lists own what they point to. A record may therefore stand in one list of one object only;
// the same pointer in two of them would be deleted twice.
ZVQ_MACH_LISTS::~ZVQ_MACH_LISTS() {
    for (auto *c : consumable_res) delete c;
    for (auto &f : switch_adapters)
        for (auto *a : f) delete a;
    for (auto *a : multilink_adapters) delete a;
    for (auto *a : non_switch_adapters) delete a;
    for (auto *c : classes) delete c;
    for (auto *a : active_jobsteps) delete a;
    for (auto *v : {&active_by_class, &active_by_user, &active_by_group})
        for (auto *r : *v) delete r;
}

// ---- output ----

void zvqds_msg(int set, int number, const char *deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    // The catalog entry, or deflt without one, is the format string. The arguments must therefore
    // match the conversions of both, in number and type; the positions such as %1$s let a
    // translation change their order.
    std::string t = vformat(Catalog::process().text(set, number, deflt), ap);
    va_end(ap);
    emit(t);
}

// Formats like zvqds_msg but returns the text and emits nothing, for callers that build a line
// before they show it.
std::string zvqds_text(int set, int number, const char *deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    std::string t = vformat(Catalog::process().text(set, number, deflt), ap);
    va_end(ap);
    return t;
}

// For text that has no catalog entry; fmt is used as it stands.
void zvqds_plain(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string t = vformat(fmt, ap);
    va_end(ap);
    emit(t);
}

void PrintBlankSpaces(int n) {
    // Zero and negative counts print nothing. Without the test a negative count would turn into a
    // huge size_t, so callers can pass a column difference unchecked.
    if (n > 0) emit(std::string(static_cast<size_t>(n), ' '));
}

void zvqds_newline() { emit("\n"); }

bool ZVQDS_HasHostList() { return Host_List && Host_List_len > 0; }

// ---- banners ----

void Print_ZVQDS_SimpleBanner(_zvq_step *s) {
    zvqds_newline();
    zvqds_msg(14, 571,
              "==================== EVALUATIONS FOR JOB STEP %1$s.%2$d.%3$d ====================\n\n",
              nz(s->host), s->job_no, s->step_no);
}

// The wording depends on the result and on the host list: none, one machine, or several. Only the
// favourable verdict gets the second message, since enough resources do not mean that the step can
// start now.
void Print_ZVQDS_Verdict(int sufficient) {
    bool hl = ZVQDS_HasHostList();
    if (sufficient) {
        if (!hl)
            zvqds_msg(14, 286, "This Zelvane cluster has sufficient resources to run this job step.\n");
        else if (Host_List_len == 1)
            zvqds_msg(
                14, 522,
                "The machine in the specified host list has sufficient resources to run this job step.\n");
        else
            zvqds_msg(
                14, 521,
                "The machines in the specified host list have sufficient resources to run this job step.\n");
        zvqds_msg(
            14, 287,
            "Dynamic constraints and other scheduling requirements may prevent the job step from running at "
            "the present time.\n");
    } else if (!hl) {
        zvqds_msg(
            14, 288,
            "This Zelvane cluster does not have sufficient resources at the present time to run this job "
            "step.\n");
    } else if (Host_List_len == 1) {
        zvqds_msg(14, 533,
                  "The machine in the specified host list does not have sufficient resources to run this job "
                  "step.\n");
    } else {
        zvqds_msg(14, 532,
                  "The machines in the specified host list do not have sufficient resources to run this job "
                  "step.\n");
    }
}

// Prints the heading, the verdict and the basic requirements in that order, and leaves out a
// requirement line when the step has no such data. The detailed findings are expected to follow
// below it.
void Print_ZVQDS_Banner(_zvq_step *s, int sufficient) {
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(14, 285, "SUMMARY\n");
    zvqds_newline();
    Print_ZVQDS_Verdict(sufficient);
    zvqds_newline();
    zvqds_msg(14, 289, "ANALYSIS\n");
    zvqds_newline();
    zvqds_msg(14, 290, "Basic Requirements :\n");
    zvqds_newline();
    if (s->class_name) zvqds_msg(14, 291, "   Class : %1$s\n", s->class_name);
    // Only the first node's requirements are shown, even when the step has several nodes.
    if (s->node_count > 0 && s->nodes && s->nodes[0])
        zvqds_msg(14, 292, "   Machine : %1$s\n", nz(s->nodes[0]->requirements));
    if (s->adapter_req_count > 0)
        zvqds_msg(14, 293, "   Network/Adapter : %1$s\n",
                  FormatAdapterReqList(s->adapter_reqs, s->adapter_req_count));
    // The text is allocated for the caller, null when there is nothing to show, and has to be
    // released with free after printing.
    if (char *r = step_consumable_resource_requirements(s)) {
        zvqds_msg(14, 372, "   Consumable Resource : %1$s\n", r);
        free(r);
    }
}

void Show_No_Connection_To_Fabric(_zvq_step *s, int fabric) {
    Print_ZVQDS_SimpleBanner(s);
    if (ZVQDS_HasHostList())
        zvqds_msg(14, 677,
                  "Job step has \"striped\" switch adapter requirements. However, the machines in host list "
                  "are not "
                  "connected to switch fabric number %1$d.\n",
                  fabric);
    else
        zvqds_msg(
            14, 678,
            "Job step has \"striped\" switch adapter requirements. However, the machines in the Zelvane "
            "cluster are not connected to switch fabric number %1$d.\n",
            fabric);
}

// Does not return: the process ends with status 1, so code after a call is not reached.
void AbortQuery() {
    zvqds_msg(
        14, 572,
        "%1$s: 2512-281 This operation did not terminate normally since a severe error had been detected.\n",
        MyName);
    exit(1);
}

// Builds "host.job.step", for example "n1.12.0" for host n1, job 12 and step 0. The caller
// releases the result with free. A step without a host gives null, and a name longer than the
// buffer is cut.
char *procId_to_procName(const _zvq_step *s) {
    if (!s || !s->host) return nullptr;
    char buf[2048];
    snprintf(buf, sizeof buf, "%s.%d.%d", s->host, s->job_no, s->step_no);
    return strdup(buf);
}

// Names must match exactly, letter case and domain part included. The entry returned still belongs
// to the list.
ZVQ_MACH_INFO *find_zvq_mach_info(const char *name, const MachList *list) {
    if (!name || !list) return nullptr;
    for (ZVQ_MACH_INFO *i : *list)
        if (i->machine && strcmp(i->machine->name().c_str(), name) == 0) return i;
    return nullptr;
}

ZVQ_SCHEDD_MACHINE *find_zvq_schedd_machine(const char *host) {
    if (!host) return nullptr;
    for (ZVQ_SCHEDD_MACHINE *m : zvq_schedd_machines)
        if (m->host == host) return m;
    return nullptr;
}

// Files a step id under the host taken from it, creating the host's entry on first use. An id
// already filed is accepted with 0 and not stored again; -1 means that the id is empty or no host
// could be read from it.
int AddStepTo_ZVQ_ScheddMachines(const char *id) {
    if (!id || !*id) return -1;
    char *host = stepname_to_hostname(id);
    if (!host || !*host) {
        free(host);
        return -1;
    }
    ZVQ_SCHEDD_MACHINE *m = find_zvq_schedd_machine(host);
    if (!m) {
        m = new ZVQ_SCHEDD_MACHINE;
        m->host = host;
        zvq_schedd_machines.push_back(m);
    }
    // m->host holds a copy of its own, so the allocated name can go on both paths.
    free(host);
    if (std::find(m->step_ids.begin(), m->step_ids.end(), id) == m->step_ids.end()) m->step_ids.push_back(id);
    return 0;
}

// Merges conn into the global vector slot by slot as a logical or. With 1,0 stored, the vector
// 0,1,1 leaves 1,1,1: the vector grows to the longer length, and a 0 never clears a 1. Values
// other than 1 count as 0.
void Update_global_static_machine_connectivity(const std::vector<int> &conn) {
    for (size_t i = 0; i < conn.size(); i++) {
        if (i < global_static_machine_connectivity.size()) {
            if (conn[i] == 1) global_static_machine_connectivity[i] = 1;
        } else {
            global_static_machine_connectivity.push_back(conn[i] == 1 ? 1 : 0);
        }
    }
}

// Carries blocking_rec from the cluster entries over to the entries of the same name in the host
// list and the fabric lists, so it has to run after the cluster's values are set. The result is -1
// for an empty cluster list or an entry without a counterpart there; entries handled before that
// point keep their new values.
int Update_hostlist_fabricn_hostlist_machines() {
    if (cluster_all_machines.empty() || !hostlist_machines) return -1;
    auto copyInto = [](MachList &l) {
        for (ZVQ_MACH_INFO *i : l) {
            ZVQ_MACH_INFO *c =
                i->machine ? find_zvq_mach_info(i->machine->name().c_str(), &cluster_all_machines) : nullptr;
            if (!c) return false;
            i->blocking_rec = c->blocking_rec;
        }
        return true;
    };
    // When the host list is the cluster list itself, its entries already hold the values.
    if (hostlist_machines != &cluster_all_machines && !copyInto(*hostlist_machines)) return -1;
    // Bounded by the vector's size as well, since the fabric count is kept in a separate variable
    // and could be larger.
    for (int j = 0; j < real_swf_count && j < static_cast<int>(fabricn_hostlist_machines.size()); j++)
        if (!copyInto(fabricn_hostlist_machines[j])) return -1;
    return 0;
}

// Empties the message buffers before a step is evaluated, so that findings of the step before do
// not show up again. There is at least one slot even without a fabric, so slot 0 can be used in
// both cases.
void Set_ZVQDS_MessageBuffers(_zvq_step *s) {
    size_t n = effective_swf_count > 0 ? static_cast<size_t>(effective_swf_count) : 1;
    for (auto &b : zvqds_msgs.step) b.assign(n, {});
    // The node table has 64 rows, so later nodes get no buffers. With three nodes and two fabrics,
    // rows 0 to 2 get two slots each and rows 3 to 63 none.
    int nodes = std::min(s ? s->node_count : 0, 64);
    for (int i = 0; i < 64; i++)
        for (auto &b : zvqds_msgs.node[i]) b.assign(i < nodes ? n : 0, {});
    zvqds_msgs.candidates.clear();
}

// ---- state, class, user and group ----

void ShowNonWaitingDiag(_zvq_step *s) {
    if (!s) return;
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(14, 176, "The status of job step is : %1$s\n", stateText(s).c_str());
    zvqds_msg(
        14, 177,
        "Since job step status is not Idle, Not Queued, or Deferred, no attempt has been made to determine "
        "why this job step has not been started.\n");
}

void ShowErrorDiag(_zvq_step *s) {
    if (!s) return;
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(14, 176, "The status of job step is : %1$s\n", stateText(s).c_str());
    zvqds_msg(14, 178,
              "The zvq command is unable to determine the reason why this job step is in this state.\n");
}

void ShowDeferredDiag(_zvq_step *s) {
    if (!s) return;
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(14, 176, "The status of job step is : %1$s\n", stateText(s).c_str());
    // A hold time that is unset or already past explains nothing, so such a step gets the general
    // message instead.
    if (s->hold_until > 0 && nowSeconds() < s->hold_until) {
        char buf[64];
        zvqds_msg(14, 180, "The job is being held until %1$s\n",
                  NLS_Time_r(buf, static_cast<long>(s->hold_until)));
    } else {
        zvqds_msg(14, 178,
                  "The zvq command is unable to determine the reason why this job step is in this state.\n");
    }
}

// Explains a step by the flags the negotiator set on it. The result is 1 when a reason was
// printed, 0 when none of the known flags is set, and -1 without a step, so a caller can stop its
// checks at 1.
int NegotiatorFlagCheck(_zvq_step *s) {
    if (!s) return -1;
    // The order is the priority. Only the first flag found is reported: a step with both the
    // dependency and the user limit flag is explained by the dependency alone. A new flag needs a
    // place here and a case below.
    static const int order[] = {ZVQ_NEG_SCHEDD_DOWN, ZVQ_NEG_MAX_QUEUED,    ZVQ_NEG_DEPENDENCY,
                                ZVQ_NEG_CLASS_MAX,   ZVQ_NEG_MAX_SCHEDULED, ZVQ_NEG_USER_MAX,
                                ZVQ_NEG_GROUP_MAX,   ZVQ_NEG_PREEMPT_WAIT};
    int bit = 0;
    for (int b : order)
        if (s->negotiator_flags & b) {
            bit = b;
            break;
        }
    if (!bit) return 0;
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(14, 176, "The status of job step is : %1$s\n", stateText(s).c_str());
    switch (bit) {
        case ZVQ_NEG_SCHEDD_DOWN:
            zvqds_msg(14, 181,
                      "The Zelva_schedd daemon of the machine that schedules this job step is down.\n");
            zvqds_msg(14, 182, "Check the status of the Zelva_schedd daemon running on the machine %1$s.\n",
                      nz(s->host));
            break;
        case ZVQ_NEG_MAX_QUEUED:
            zvqds_msg(
                14, 185,
                "User = %1$s or Group = %2$s has reached the maximum number jobs allowed in the queue.\n",
                nz(ownerOf(s)), nz(s->zv_group));
            break;
        case ZVQ_NEG_DEPENDENCY:
            zvqds_msg(14, 183, "This job step has a dependency which is not yet resolved.\n");
            if (s->dependency)
                zvqds_msg(14, 184,
                          "The following dependency expression is associated with this job step: %1$s\n",
                          s->dependency);
            break;
        case ZVQ_NEG_CLASS_MAX:
            zvqds_msg(14, 187, "Class = %1$s has reached the maximum number jobs allowed running.\n",
                      nz(s->class_name));
            break;
        case ZVQ_NEG_MAX_SCHEDULED:
            zvqds_msg(
                14, 188,
                "The scheduling machine associated with this job step is at the max_jobs_scheduled limit.\n");
            break;
        case ZVQ_NEG_USER_MAX:
            zvqds_msg(14, 189, "User = %1$s has reached the maximum number jobs allowed running.\n",
                      nz(ownerOf(s)));
            break;
        case ZVQ_NEG_GROUP_MAX:
            zvqds_msg(14, 190, "Group = %1$s has reached the maximum number jobs allowed running.\n",
                      nz(s->zv_group));
            break;
        // Taken only for ZVQ_NEG_PREEMPT_WAIT, the one entry of order without a case of its own.
        // Any flag added to order without a case would print this text too.
        default:
            zvqds_msg(14, 621,
                      "This job step is scheduled to run but is waiting for the following job steps to be "
                      "preempted:\n");
            if (s->preempt_wait_list)
                for (int i = 0; i < s->preempt_wait_list->size(); i++)
                    zvqds_plain("\t%s\n", (*s->preempt_wait_list)[i].c_str());
            break;
    }
    return 1;
}

// Both a missing value and the word "UNSPECIFIED" mean that no blocking was asked for.
bool ZVQDS_IsBlocking(const _zvq_step *s) {
    return s && s->blocking && strcmp(s->blocking, "UNSPECIFIED") != 0;
}

// Gives the least number of initiators the step needs, which the class and task limit checks
// compare with what is there. Step type 0 needs one.
int MinRequiredInitiators(_zvq_step *s) {
    if (!s) return 0;
    if (s->step_type == 0) return 1;
    // With blocking, the first node's max_nodes is taken as the number, and no sum over the nodes
    // is made.
    if ((s->step_type == 1 || s->step_type == 2) && ZVQDS_IsBlocking(s))
        return s->node_count > 0 && s->nodes[0] ? s->nodes[0]->max_nodes : 0;
    long long sum = 0;
    for (int i = 0; i < s->node_count; i++) {
        _zvq_node *n = s->nodes[i];
        if (!n || !n->node_obj) continue;
        // Counts each node entry min_nodes times: 4 initiators on at least 2 nodes plus 1 on 1
        // node make 9. The product is formed in long long so that it cannot overflow before the
        // cap below.
        sum += static_cast<long long>(n->node_obj->initiatorCount(0)) * n->min_nodes;
    }
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

// This and the next two are plain functions of one shape, so that ClassGroupUserCheck can keep
// them as pointers in its table of limits.
int ActiveJobStepsOfClass(const char *name) {
    return countActive(name, [](_zvq_step *s) { return s->class_name; });
}
int ActiveJobStepsOfUser(const char *name) {
    return countActive(name, [](_zvq_step *s) { return ownerOf(s); });
}
int ActiveJobStepsOfGroup(const char *name) {
    return countActive(name, [](_zvq_step *s) { return s->zv_group; });
}

// Looks first at the class's initiators on the chosen machines, then at the maxjobs limits. It
// stops at the first obstacle, prints it with its own banner and returns 1. A 0 means that nothing
// was found, and -1 that the class, the machines or a stanza are missing and no judgement is
// possible.
int ClassGroupUserCheck(_zvq_step *s) {
    if (!s || !s->class_name || !*s->class_name || !hostlist_machines) return -1;
    int m = MinRequiredInitiators(s);
    long long configured = 0, available = 0;
    // Machines that do not offer the class add nothing to either total.
    for (ZVQ_MACH_INFO *i : *hostlist_machines)
        if (ZVQ_MACH_CLASS *c = find_zvq_mach_class(s->class_name, i)) {
            configured += c->configured;
            available += c->available;
        }
    bool hl = ZVQDS_HasHostList();
    // The configured total is tried first because it is the more lasting obstacle: with 4 needed,
    // 8 configured and 3 available, the step has only to wait, and the available count is
    // reported.
    if (configured < m || available < m) {
        Print_ZVQDS_SimpleBanner(s);
        zvqds_msg(14, 576, "The class of this job step is \"%1$s\".\n", s->class_name);
        if (configured < m) {
            if (hl)
                zvqds_msg(14, 549,
                          "Total number of configured initiators of this class on machines in specified host "
                          "list: %1$d\n",
                          static_cast<int>(configured));
            else
                zvqds_msg(14, 550,
                          "Total number of configured initiators of this class on all machines in the "
                          "cluster: %1$d\n",
                          static_cast<int>(configured));
            zvqds_msg(14, 551, "Minimum number of initiators of this class required by job step: %1$d\n", m);
            zvqds_msg(
                14, 552,
                "The number of configured initiators of this class is not sufficient for this job step.\n");
        } else {
            if (hl)
                zvqds_msg(14, 553,
                          "Total number of available initiators of this class on machines in specified host "
                          "list: %1$d\n",
                          static_cast<int>(available));
            else
                zvqds_msg(14, 554,
                          "Total number of available initiators of this class on all machines in the "
                          "cluster: %1$d\n",
                          static_cast<int>(available));
            zvqds_msg(14, 551, "Minimum number of initiators of this class required by job step: %1$d\n", m);
            zvqds_msg(
                14, 556,
                "The number of available initiators of this class is not sufficient for this job step.\n");
        }
        return 1;
    }
    // Class, group and user are tried in this order, so a step at several limits is explained by
    // the class first. Each count covers the active steps of the whole cluster, even with a host
    // list.
    struct Limit {
        const char *word, *name;
        int type;
        int (*count)(const char *);
    } limits[] = {{"class", s->class_name, STANZA_CLASS, ActiveJobStepsOfClass},
                  {"group", s->zv_group, STANZA_GROUP, ActiveJobStepsOfGroup},
                  {"user", ownerOf(s), STANZA_USER, ActiveJobStepsOfUser}};
    for (const Limit &l : limits) {
        Stanza *st = stanzaOf(l.name, l.type);
        if (!st) return -1;
        int maxjobs = st->getInt("maxjobs", -1);
        // A negative value, also the default for a stanza without the keyword, means no limit.
        if (maxjobs < 0) continue;
        // At a limit of 5, five active steps already block this one, since it would be the sixth.
        // A limit of 0 blocks without counting.
        if (maxjobs == 0 || l.count(l.name) >= maxjobs) {
            Print_ZVQDS_SimpleBanner(s);
            zvqds_msg(14, 585, "This job step is associated with the Zelvane %1$s \"%2$s\".\n", l.word,
                      l.name);
            zvqds_msg(14, 586, "The \"maxjobs\" limit of this %1$s: %2$d\n", l.word, maxjobs);
            zvqds_msg(14, 583,
                      "The number of \"running\" job steps of this %1$s is at the \"maxjobs\" limit.\n",
                      l.word);
            return 1;
        }
    }
    return 0;
}

// Checks whether starting the step would take its class, group or user over max_total_tasks. It
// relies on the per-machine records that AddActiveJobStepsInfoToMachines fills; if that has not
// run, usage looks like 0. The result is 1 with a printed reason, 0 without one, and -1 when the
// owner, group or class is unknown.
int MaxTotalTasksChecks(_zvq_step *s) {
    if (!scheduler_is_gang && !scheduler_is_backfill) return 0;
    if (!s || !ownerOf(s) || !s->zv_group || !s->class_name) return -1;
    struct Limit {
        const char *name;
        int type;
        int limit;
        int used;
    } limits[] = {{s->class_name, STANZA_CLASS, -1, 0},
                  {s->zv_group, STANZA_GROUP, -1, 0},
                  {ownerOf(s), STANZA_USER, -1, 0}};
    bool any = false;
    for (Limit &l : limits) {
        Stanza *st = stanzaOf(l.name, l.type);
        // Unlike in ClassGroupUserCheck, a missing stanza is no error here and just means no
        // limit.
        l.limit = st ? st->getInt("max_total_tasks", -1) : -1;
        if (l.limit >= 0) any = true;
    }
    // Without any limit there is no need to walk all the machines.
    if (!any) return 0;
    int m = MinRequiredInitiators(s);
    // The limits hold for the whole cluster, so usage is added up over all its machines and not
    // over the host list.
    for (ZVQ_MACH_INFO *i : cluster_all_machines) {
        if (!i->lists) continue;
        limits[0].used += countIn(i->lists->active_by_class, s->class_name);
        limits[1].used += countIn(i->lists->active_by_group, s->zv_group);
        limits[2].used += countIn(i->lists->active_by_user, ownerOf(s));
    }
    for (int k = 0; k < 3; k++) {
        Limit &l = limits[k];
        // Reaching the limit exactly is allowed: with a limit of 10 and 7 in use, a step needing 3
        // passes and one needing 4 is refused. The sum is taken in long long so that a large m
        // cannot overflow it.
        if (l.limit < 0 || static_cast<long long>(l.limit) >= static_cast<long long>(l.used) + m) continue;
        Print_ZVQDS_SimpleBanner(s);
        if (k == 0) {
            zvqds_msg(14, 539,
                      "This job step can not be started since the max_total_tasks limit of class \"%1$s\" "
                      "will be exceeded.\n",
                      l.name);
            zvqds_msg(14, 540,
                      "max_total_tasks of \"%1$s\": %2$d; Minimum initiator(s) required: %3$d; Initiator(s) "
                      "of this "
                      "class in use: %4$d.\n",
                      l.name, l.limit, m, l.used);
        } else if (k == 1) {
            zvqds_msg(14, 541,
                      "This job step can not be started since the max_total_tasks limit of group \"%1$s\" "
                      "will be exceeded.\n",
                      l.name);
            zvqds_msg(14, 542,
                      "max_total_tasks of \"%1$s\": %2$d; Minimum initiator(s) required: %3$d; Initiator(s) "
                      "of this "
                      "group in use: %4$d.\n",
                      l.name, l.limit, m, l.used);
        } else {
            zvqds_msg(14, 543,
                      "This job step can not be started since the max_total_tasks limit of user \"%1$s\" "
                      "will be exceeded.\n",
                      l.name);
            zvqds_msg(14, 544,
                      "max_total_tasks of \"%1$s\": %2$d; Minimum initiator(s) required: %3$d; Initiator(s) "
                      "of this "
                      "user in use: %4$d.\n",
                      l.name, l.limit, m, l.used);
        }
        return 1;
    }
    return 0;
}

// A linear search by exact name. The record returned is the list's own, which lets bump raise its
// count in place.
ZVQ_MACH_ACTIVE_RECORD *find_zvq_mach_active_record(const char *name,
                                                    const std::vector<ZVQ_MACH_ACTIVE_RECORD *> &l) {
    if (!name) return nullptr;
    for (ZVQ_MACH_ACTIVE_RECORD *r : l)
        if (r->name == name) return r;
    return nullptr;
}

ZVQ_MACH_ACTIVE_JOBSTEP *find_zvq_mach_active_jobstep(const char *id,
                                                      const std::vector<ZVQ_MACH_ACTIVE_JOBSTEP *> &l) {
    if (!id) return nullptr;
    for (ZVQ_MACH_ACTIVE_JOBSTEP *r : l)
        if (r->step_id == id) return r;
    return nullptr;
}

namespace {
// Keeps one record for each name, so that countIn can stop at the first match. New records belong
// to the list and are deleted with its ZVQ_MACH_LISTS.
void bump(std::vector<ZVQ_MACH_ACTIVE_RECORD *> &l, const char *name) {
    if (!name) return;
    if (ZVQ_MACH_ACTIVE_RECORD *r = find_zvq_mach_active_record(name, l)) {
        r->count++;
        return;
    }
    l.push_back(new ZVQ_MACH_ACTIVE_RECORD{name, 1});
}
}  // namespace

// Records one task on one machine: each call adds 1 to the step, class, group and owner there. A
// machine that is not in the cluster list, or has no lists, is left out without an error, and a
// null name skips only its own record.
void UpdateClusterMachines(const char *machine_name, _zvq_step *step, const char *id, const char *cls,
                           const char *group, const char *owner) {
    ZVQ_MACH_INFO *i = find_zvq_mach_info(machine_name, &cluster_all_machines);
    if (!i || !i->lists) return;
    if (id && step) {
        if (ZVQ_MACH_ACTIVE_JOBSTEP *a = find_zvq_mach_active_jobstep(id, i->lists->active_jobsteps))
            a->count++;
        else
            i->lists->active_jobsteps.push_back(new ZVQ_MACH_ACTIVE_JOBSTEP{id, 1, step});
    }
    bump(i->lists->active_by_class, cls);
    bump(i->lists->active_by_group, group);
    bump(i->lists->active_by_user, owner);
}

// Turns the active steps into usage counts per machine, one for each task instance. It adds to
// what is there, so a second run on the same lists would double every count. The cluster machines
// and their lists must exist before it runs.
int AddActiveJobStepsInfoToMachines() {
    for (ZVQ_ACTIVE_JOBSTEP *a : global_active_jobsteps) {
        _zvq_step *s = a->step;
        if (!s) continue;
        const char *cls = s->class_name, *group = s->zv_group, *owner = ownerOf(s);
        bool counted = false;
        for (int n = 0; n < s->node_count; n++) {
            _zvq_node *node = s->nodes[n];
            if (!node) continue;
            for (int t = 0; t < node->task_count; t++) {
                _zvq_task *task = node->tasks[t];
                // The same tasks are left out in the fallback below; the two tests must stay
                // alike, or a step would count differently once its instances are reported.
                if (!task || (s->step_type == 1 && task->task_kind == 1)) continue;
                for (int k = 0; k < task->inst_count; k++) {
                    _zvq_task_inst *inst = task->insts[k];
                    // An instance without a machine name is filed under "unknown", which has an
                    // effect only if the cluster list holds a machine of that name.
                    const char *m = inst && inst->mach && inst->mach->name ? inst->mach->name : "unknown";
                    UpdateClusterMachines(m, s, a->step_id.c_str(), cls, group, owner);
                    counted = true;
                }
            }
        }
        // No task instances are reported yet: count one per task on the step's first machine, so
        // that a class, user or machine in use does not look free.
        if (!counted && s->mach_count > 0 && s->machs[0] && s->machs[0]->name) {
            int tasks = 0;
            for (int n = 0; n < s->node_count; n++) {
                _zvq_node *node = s->nodes[n];
                if (!node) continue;
                for (int t = 0; t < node->task_count; t++) {
                    _zvq_task *task = node->tasks[t];
                    if (!task || (s->step_type == 1 && task->task_kind == 1)) continue;
                    int k = task->task_obj ? task->task_obj->num_tasks : 1;
                    // A task counts at least once even when its number is missing or not positive:
                    // tasks with 4 and 0 add 5.
                    tasks += k > 0 ? k : 1;
                }
            }
            // An active step without any countable task still takes up one place.
            if (tasks == 0) tasks = 1;
            for (int k = 0; k < tasks; k++)
                UpdateClusterMachines(s->machs[0]->name, s, a->step_id.c_str(), cls, group, owner);
        }
    }
    return 0;
}
