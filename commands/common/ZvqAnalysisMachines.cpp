// zvq -s: the machine checks (availability, start class, preemption, limits, image and executable
// sizes, START and requirement expressions) and the reservation checks.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/ZvqAnalysis.h"
#include "config/ContextVariables.h"
#include "config/Expr.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/ApiProcess.h"
#include "model/job/Reservation.h"
#include "model/job/Step.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"

namespace {

// Compares exactly and with case, so "down" does not match "Down". The state s must not be null,
// since it goes straight to strcmp.
bool stateIn(const char *s, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (strcmp(s, n) == 0) return true;
    return false;
}

// Tests the raw startd state, where draining is still spelled "Drain". MachineAvailabilityCheck
// works on the text from ZVQDS_StartdState instead and so has to look for "Drained" and
// "Draining"; a state added to one list probably belongs in the other.
bool unusableState(ZvMachine *m) {
    return stateIn(m->startd_state().c_str(), {"Drain", "Down", "Busy", "Suspend", "Flush"});
}

// Sums the running steps over the classes of one machine. The sum is kept in 64 bits and capped at
// INT_MAX, so large counts cannot wrap to a negative total. A machine without lists counts as 0.
int activeTotal(const ZVQ_MACH_INFO *i) {
    long long u = 0;
    if (i->lists)
        for (ZVQ_MACH_ACTIVE_RECORD *r : i->lists->active_by_class) u += r->count;
    return u > INT_MAX ? INT_MAX : static_cast<int>(u);
}

// Prints the collected per-machine lines of a report, three blanks before each.
void printLines(const std::vector<std::string> &lines) {
    for (const std::string &l : lines) {
        PrintBlankSpaces(3);
        zvqds_msg(15, 6, "%1$s\n", l.c_str());
    }
}

// A null list and an empty list mean the same to the checks that call this; they answer -1 for
// both before touching the list.
bool emptyHostList() { return !hostlist_machines || hostlist_machines->empty(); }

const char *ownerOf(const _zvq_step *s) { return s && s->job ? s->job->owner : nullptr; }

// A nonzero zvqds_now wins over the clock, so that tests made one after the other compare against
// the same instant.
long long nowSeconds() { return zvqds_now ? zvqds_now : static_cast<long long>(time(nullptr)); }

// A step without limits, or with a limit of zero or less, yields 0. The reservation tests add this
// value to the current time, so such a step is treated as ending at once.
long long wallHard(const _zvq_step *s) {
    long long w = s->limits ? s->limits->wall_hard : -1;
    return w > 0 ? w : 0;
}

const ZvCluster *cluster() { return ZvConfig::this_cluster; }

}  // namespace

// Fills the per-machine class lists that find_zvq_mach_class searches, so it has to run before the
// class lookups and before MachineAvailabilityCheck. It appends without clearing: a second run
// over the same lists would add each class again. Returns -1 when no machines are loaded and 0
// otherwise.
int ComputeConfigAvailableInitiators() {
    if (cluster_all_machines.empty()) return -1;
    for (ZVQ_MACH_INFO *i : cluster_all_machines) {
        ZvMachine *m = i->machine;
        if (!m || !i->lists) continue;
        // Classes of an unusable machine are still listed with their configured and drained
        // values, so that a report can tell a machine that is down from one that lacks the class.
        // Only the computation of free starters is left out.
        bool usable = m->startd_runs_here() && !unusableState(m);
        // Free starters on the whole machine, floored at 0. This caps each class below: with 4
        // starters at most and 3 steps running, f is 1, so a class with 3 configured and 1 running
        // gets 1 available rather than 2.
        long long f = static_cast<long long>(m->max_starters()) - activeTotal(i);
        if (f < 0) f = 0;
        ZvRunpolicy *p = m->currentRunpolicy();
        for (int k = 0; p && k < p->runclassCount(); k++) {
            ZvRunclass *rc = p->runclass(k);
            if (!rc) continue;
            ZVQ_MACH_CLASS *c = new ZVQ_MACH_CLASS;
            c->class_name = rc->name().c_str();
            c->configured = rc->starters();
            c->drained = rc->flags() & ZvRunclass::DRAINED;
            if (usable) {
                ZVQ_MACH_ACTIVE_RECORD *r =
                    find_zvq_mach_active_record(c->class_name.c_str(), i->lists->active_by_class);
                // No active record for the class means that none of its steps run here, so the
                // full configured number is the starting point.
                long long a = static_cast<long long>(c->configured) - (r ? r->count : 0);
                // A drained class keeps its configured count but offers nothing, whatever is free.
                // The floor covers a class that runs more steps than are now configured.
                if (a < 0 || c->drained) a = 0;
                // The cap applies to each class separately and f is not reduced between classes,
                // so the available counts of several classes share the same free starters and must
                // not be added up.
                if (a > f) a = f;
                c->available = static_cast<int>(a);
            }
            i->lists->classes.push_back(c);
        }
    }
    return 0;
}

// Returns the entry itself, still owned by the machine's list, or null when an argument is null or
// the class is not there.
ZVQ_MACH_CLASS *find_zvq_mach_class(const char *name, const ZVQ_MACH_INFO *info) {
    if (!name || !info || !info->lists) return nullptr;
    for (ZVQ_MACH_CLASS *c : info->lists->classes)
        if (c->class_name == name) return c;
    return nullptr;
}

// Gives 0 for an unknown class as well as for a fully busy one. Callers that must tell these apart
// need find_zvq_mach_class, as MachineAvailabilityCheck does.
int AvailableInitiatorsCount(const char *name, const ZVQ_MACH_INFO *info) {
    ZVQ_MACH_CLASS *c = find_zvq_mach_class(name, info);
    return c && c->available > 0 ? c->available : 0;
}

int ConfiguredInitiatorsCount(const char *name, const ZVQ_MACH_INFO *info) {
    ZVQ_MACH_CLASS *c = find_zvq_mach_class(name, info);
    return c && c->configured > 0 ? c->configured : 0;
}

// Splits the raw state "Drain" by the number of steps still running: with 2 running the result is
// "Draining", with 0 it is "Drained". Other states pass through unchanged. The machine must not be
// null.
const char *ZVQDS_StartdState(ZvMachine *m) {
    const char *s = m->startd_state().c_str();
    if (strcmp(s, "Drain") == 0) return m->startd_running() > 0 ? "Draining" : "Drained";
    return s;
}

// Returns 0 without output as soon as one machine could start the step's class now, 1 after
// printing why none can, and -1 when there is no step, no host list or an entry without a machine.
int MachineAvailabilityCheck(_zvq_step *s) {
    if (emptyHostList() || !s) return -1;
    std::vector<std::string> lines;
    const char *cls = s->class_name ? s->class_name : "";
    // Reasons are collected first and printed after the loop, because a later machine may still be
    // able to start the step and then nothing may appear.
    for (ZVQ_MACH_INFO *i : *hostlist_machines) {
        if (!i->machine) return -1;
        const char *name = i->machine->name().c_str();
        const char *st = ZVQDS_StartdState(i->machine);
        ZVQ_MACH_CLASS *c = find_zvq_mach_class(cls, i);
        // The order of these tests decides which single reason a machine gets: daemon state first,
        // then missing class, drained class and lack of free starters. The later tests read
        // through c and depend on the second one having ruled out null.
        if (stateIn(st, {"Down", "Busy", "Suspend", "Flush", "Drained", "Draining"}))
            lines.push_back(zvqds_text(
                14, 309, "%1$s : The state of the startd daemon on this machine is %2$s.", name, st));
        else if (!c || c->configured <= 0)
            lines.push_back(
                zvqds_text(14, 310, "%1$s : This machine does not support job class = %2$s.", name, cls));
        else if (c->drained)
            lines.push_back(zvqds_text(14, 311, "%1$s : Job class = %2$s on this machine is in %3$s state.",
                                       name, cls, "Drained/Draining"));
        else if (c->available <= 0)
            lines.push_back(zvqds_text(
                14, 312,
                "%1$s : No initiator of job class = %2$s is available on this machine at the present time.",
                name, cls));
        else
            return 0;
    }
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(14, 285, "SUMMARY\n");
    zvqds_newline();
    zvqds_msg(14, 576, "The class of this job step is \"%1$s\".\n", cls);
    if (ZVQDS_HasHostList())
        zvqds_msg(14, 547,
                  "No machine in the specified host list can start a job step of this class at the present "
                  "time.\n");
    else
        zvqds_msg(
            14, 548,
            "No machine in the Zelvane cluster can start a job step of this class at the present time.\n");
    zvqds_newline();
    zvqds_msg(14, 289, "ANALYSIS\n");
    zvqds_newline();
    printLines(lines);
    return 1;
}

// The reason machine name gave for refusing the step, or false when it did not refuse it.
bool StepRejectedBy(const _zvq_step *s, const std::string &name, std::string &reason) {
    // A step without a rejection list has not been refused by anybody, which is the same answer as
    // for a machine that is not in the list.
    if (!s || !s->rejections) return false;
    for (int k = 0; k < s->rejections->size(); k++) {
        // Each entry holds a machine name, optionally followed by a tab and the reason. "m1" + tab
        // + "low memory" gives the name "m1" and the reason "low memory".
        std::string e = (*s->rejections)[k].c_str();
        size_t tab = e.find('\t');
        // Without a tab, substr takes the whole entry as the name, so a bare machine name still
        // matches. The first matching entry wins.
        if (e.substr(0, tab) != name) continue;
        // The missing tab needs its own case: npos + 1 wraps to 0, and substr would then hand back
        // the machine name as the reason.
        reason = tab == std::string::npos ? std::string() : e.substr(tab + 1);
        // A true result therefore comes with a reason text that can be printed as it is.
        if (reason.empty()) reason = zvqds_text(14, 685, "no reason was given");
        return true;
    }
    return false;
}

namespace {
// Collects one line per refusing machine and sets *all to tell whether the refusals cover the
// machines that count. With two refusals and a third machine whose startd does not run, *all stays
// true; if the third one runs its startd and has not refused, *all becomes false.
std::vector<std::string> rejectionLines(const _zvq_step *s, bool *all) {
    std::vector<std::string> lines;
    *all = !emptyHostList();
    for (ZVQ_MACH_INFO *i : *hostlist_machines) {
        std::string reason;
        if (i->machine && StepRejectedBy(s, i->machine->name().c_str(), reason))
            lines.push_back(zvqds_text(14, 681, "%1$s : This machine rejected the job step: %2$s",
                                       i->machine->name().c_str(), reason.c_str()));
        // A machine that runs no steps at all is none that could have taken it.
        else if (i->machine && i->machine->startd_runs_here())
            *all = false;
    }
    // If nobody refused, for instance because no startd runs anywhere, there is nothing to blame
    // on rejections, so this must not look like a full refusal.
    if (lines.empty()) *all = false;
    return lines;
}
}  // namespace

// Reports only when rejections alone explain why the step cannot start. If some running machine
// has not refused it, this returns 0 silently, and PrintRejectionNotes is the one that shows the
// partial list.
int RejectionCheck(_zvq_step *s) {
    if (!s || !s->rejections || s->rejections->size() == 0) return 0;
    bool all = false;
    std::vector<std::string> lines = rejectionLines(s, &all);
    if (!all) return 0;
    Print_ZVQDS_Banner(s, 0);
    zvqds_newline();
    if (ZVQDS_HasHostList())
        zvqds_msg(
            14, 683,
            "Every machine in the specified host list has rejected this job step. It is not sent to them "
            "again until their rejections expire.\n");
    else
        zvqds_msg(14, 682,
                  "Every machine in the Zelvane cluster that could run this job step has rejected it. It is "
                  "not sent to them again until their rejections expire.\n");
    printLines(lines);
    return 1;
}

// Prints the refusals whether or not they cover all machines; the flag from rejectionLines is not
// looked at. After a RejectionCheck that returned 1, the same lines would appear a second time.
void PrintRejectionNotes(_zvq_step *s) {
    if (!s || !s->rejections || s->rejections->size() == 0) return;
    bool all = false;
    std::vector<std::string> lines = rejectionLines(s, &all);
    if (lines.empty()) return;
    zvqds_newline();
    zvqds_msg(14, 684,
              "These machines have rejected this job step and are not used for it until their rejections "
              "expire:\n");
    printLines(lines);
}

// Returns 1 when the START_CLASS rule lets the class start on this machine, 0 when it does not,
// and -1 when the question does not apply: neither gang nor backfill scheduling, or a null
// argument. A class without a rule, or with an empty one, may start.
int EvalStartClassExpr(const char *cls, ZVQ_MACH_INFO *info) {
    if ((!scheduler_is_gang && !scheduler_is_backfill) || !cls || !info) return -1;
    const StartClassRule *rule = cluster() ? cluster()->getStartclass(cls) : nullptr;
    if (!rule || rule->size() == 0) return 1;
    // The names and limits of the rule run in parallel. One entry that has reached its limit is
    // enough to refuse: with a limit of 2, one running step passes and two give 0.
    for (int k = 0; k < rule->size(); k++) {
        const char *name = rule->names[k].c_str();
        int count;
        // The special name "allclasses", in any case, is compared with the total over all classes
        // instead of the count of one class.
        if (strcasecmp(name, "allclasses") == 0) {
            count = activeTotal(info);
        } else {
            ZVQ_MACH_ACTIVE_RECORD *r =
                info->lists ? find_zvq_mach_active_record(name, info->lists->active_by_class) : nullptr;
            // A class with no record on this machine has nothing running here, so its entry does
            // not hold the step back.
            if (!r) continue;
            count = r->count;
        }
        if (count >= rule->limits[k]) return 0;
    }
    return 1;
}

int StartClassCheck(_zvq_step *s) {
    if (!scheduler_is_gang && !scheduler_is_backfill) return 0;
    if (!s) return -1;
    const char *cls = s->class_name ? s->class_name : "";
    const StartClassRule *rule = cluster() ? cluster()->getStartclass(cls) : nullptr;
    if (!rule) return 0;
    if (hostlist_machines)
        for (ZVQ_MACH_INFO *i : *hostlist_machines) {
            int r = EvalStartClassExpr(cls, i);
            // An undecided result of -1 ends the check just like a clear yes, so the report is not
            // printed on the strength of a machine that could not be judged.
            if (r == 1 || r == -1) return 0;
        }
    Print_ZVQDS_SimpleBanner(s);
    if (ZVQDS_HasHostList())
        zvqds_msg(14, 545,
                  "This job step can not be started since the START_CLASS expression for class \"%1$s\" "
                  "evaluates to "
                  "FALSE for all machines in the specified host list.\n",
                  cls);
    else
        zvqds_msg(14, 546,
                  "This job step can not be started since the START_CLASS expression for class \"%1$s\" "
                  "evaluates to "
                  "FALSE for all machines in the cluster.\n",
                  cls);
    return 1;
}

namespace {
// The rule must not be null; callers test it first. An unknown class name counts as not
// preemptable.
bool inPreemptRule(const PreemptClassRule *rule, const char *cls) {
    if (!cls) return false;
    for (int k = 0; k < rule->size(); k++)
        if (rule->names[k] == cls) return true;
    return false;
}
}  // namespace

// Tells whether steps would remain on the machine once class cls had preempted those it may. If
// the rule names A and B, steps of A and B alone give 0, and one step of C gives 1. An idle
// machine gives 0 and null arguments give -1.
int MachineHasActiveStepsAfterPreemption(const char *cls, ZVQ_MACH_INFO *info) {
    if (!cls || !info) return -1;
    if (!info->lists || info->lists->active_jobsteps.empty()) return 0;
    // Preemption is considered under gang scheduling only, so with another scheduler any active
    // step remains.
    if (!scheduler_is_gang) return 1;
    const PreemptClassRule *rule = cluster() ? cluster()->getPreemptclass(cls) : nullptr;
    if (!rule || rule->size() == 0) return 1;
    // An active entry whose step is unknown counts as remaining, since its class cannot be checked
    // against the rule.
    for (ZVQ_MACH_ACTIVE_JOBSTEP *a : info->lists->active_jobsteps)
        if (!a->step || !inPreemptRule(rule, a->step->class_name)) return 1;
    return 0;
}

// Like MachineHasActiveStepsAfterPreemption, but only steps with at least one of the two status
// bits tested below can make the result 1.
int MachineHasNotSharedRunningTask(const char *cls, ZVQ_MACH_INFO *info) {
    if (!cls || !info) return -1;
    if (!info->lists || info->lists->active_jobsteps.empty()) return 0;
    const PreemptClassRule *rule = scheduler_is_gang && cluster() ? cluster()->getPreemptclass(cls) : nullptr;
    for (ZVQ_MACH_ACTIVE_JOBSTEP *a : info->lists->active_jobsteps) {
        // An entry without a step is passed over here, because its flags cannot be read;
        // MachineHasActiveStepsAfterPreemption counts such an entry instead.
        if (!a->step || !(a->step->status_flags & (0x40000 | 0x80000))) continue;
        if (!scheduler_is_gang) return 1;
        // Without a rule nothing can be preempted, so the first flagged step settles the answer.
        if (!rule || rule->size() == 0 || !inPreemptRule(rule, a->step->class_name)) return 1;
    }
    return 0;
}

// Reports only if each machine in the list both enforces consumable resources and is full. One
// machine that does not enforce them, or has room, ends the check with 0 and discards the lines
// gathered so far.
int CheckMachineForRGMLimit(_zvq_step *s) {
    if (!zvqds_rgm_enabled) return 0;
    if (emptyHostList() || !s) return -1;
    std::vector<std::string> lines;
    for (ZVQ_MACH_INFO *i : *hostlist_machines) {
        if (!i->machine) return -1;
        // 63 running steps leave room for one more, and 64 means full. The 64 in the message below
        // has to change together with this bound.
        if (!i->machine->consumables_enforced() || i->machine->startd_running() <= 63) return 0;
        lines.push_back(zvqds_text(14, 447,
                                   "%1$s : The maximum number of steps (%2$d) that can be running when "
                                   "consumable resources are enforced "
                                   "has been exceeded.",
                                   i->machine->name().c_str(), 64));
    }
    zvqds_newline();
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(14, 285, "SUMMARY\n");
    zvqds_newline();
    if (ZVQDS_HasHostList())
        zvqds_msg(
            14, 562,
            "All machines in the specified host list have exceeded the maximum number of steps running when "
            "consumable resources are enforced.\n");
    else
        zvqds_msg(
            14, 563,
            "All machines in the Zelvane cluster have exceeded the maximum number of steps running when "
            "consumable resources are enforced.\n");
    zvqds_newline();
    zvqds_msg(14, 289, "ANALYSIS\n");
    zvqds_newline();
    printLines(lines);
    return 1;
}

// Returns 1 if the step's image fits, 0 if not and -1 for a null argument. Which memory counts
// depends on the configured algorithm and on the step's large_page setting.
int ImageSizeRequirementIsOK(ZvMachine *m, _zvq_step *s) {
    if (!m || !s) return -1;
    // Negative figures are taken as 0, so that one of them cannot eat into the others when they
    // are added.
    auto pos = [](long long v) { return v < 0 ? 0LL : v; };
    // Real memory is multiplied by 1024 before it joins the paging space. With a paging space of
    // 1000 and real memory of 2, the sum is 1000 + 2048 = 3048, so an image of 3000 fits and one
    // of 3100 does not.
    long long virt = pos(m->swap_space()), real = pos(m->free_real_memory());
    long long large =
        pos(m->large_page_size()) > 0 ? pos(m->large_page_free()) * pos(m->large_page_size()) / 1024 : 0;
    long long avail;
    // Unless the combined algorithm is configured, paging space alone counts, and a step with
    // large_page 2 gets nothing from it. Under the combined algorithm, large_page 2 draws on large
    // pages only, while 1 adds them to paging space and real memory.
    if (zvqds_vm_image_algorithm != "free_paging_space_plus_free_real_memory")
        avail = s->large_page == 2 ? 0 : virt;
    else if (s->large_page == 2)
        avail = large;
    else if (s->large_page == 1)
        avail = virt + real * 1024 + large;
    else
        avail = virt + real * 1024;
    return s->image_size <= avail ? 1 : 0;
}

int ImageSizeCheck(_zvq_step *s) {
    if (!s || emptyHostList()) return -1;
    for (ZVQ_MACH_INFO *i : *hostlist_machines) {
        int r = ImageSizeRequirementIsOK(i->machine, s);
        // The result is negative here for an entry without a machine; the check then gives up
        // without output instead of reporting on an incomplete list.
        if (r < 0) return -1;
        if (r == 1) return 0;
    }
    char size[64];
    snprintf(size, sizeof size, "%lld KB", s->image_size);
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(14, 590, "The effective value of \"image_size\" of this job step: %1$s.\n", size);
    if (ZVQDS_HasHostList())
        zvqds_msg(
            14, 591,
            "No machine in the specified host list can meet the image_size requirement of this job step.\n");
    else
        zvqds_msg(
            14, 592,
            "No machine in the Zelvane cluster can meet the image_size requirement of this job step.\n");
    return 1;
}

// An unknown size is given as 0, so ExecDirectoryCheck then passes on any machine that reports
// zero or more disk space.
long long ZVQDS_ExecSize(_zvq_step *s) { return s && s->step_obj ? s->step_obj->execSize() : 0; }

int ExecDirectoryCheck(_zvq_step *s) {
    if (!s || emptyHostList()) return -1;
    long long x = ZVQDS_ExecSize(s);
    // Entries without a machine are skipped here, unlike in ImageSizeCheck, where they end the
    // check with -1.
    for (ZVQ_MACH_INFO *i : *hostlist_machines)
        if (i->machine && i->machine->disk() >= x) return 0;
    char size[64];
    snprintf(size, sizeof size, "%lld KB", x);
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(14, 579, "The size of the executable of this job step: %1$s.\n", size);
    if (ZVQDS_HasHostList())
        zvqds_msg(14, 580,
                  "No machine in the specified host list has enough disk space in the Zelvane \"execute\" "
                  "directory "
                  "to support this job step.\n");
    else
        zvqds_msg(
            14, 581,
            "No machine in the Zelvane cluster has enough disk space in the \"execute\" directory to support "
            "this job step.\n");
    return 1;
}

// Returns 1 only when the START expression exists and really evaluates to false. No policy, an
// empty or unparsed expression and a failed evaluation all give 0, so that doubt is not reported
// as a refusal.
int ZVQDS_StartIsFalse(ZvMachine *m, _zvq_step *s) {
    ZvRunpolicy *p = m ? m->currentRunpolicy() : nullptr;
    if (!p || p->start_expr().empty()) return 0;
    // The local shared pointer keeps the expression alive until the evaluation is done.
    std::shared_ptr<const Expr> e = p->startExpression();
    if (!e) return 0;
    int r = 0;
    if (evaluate_bool(e.get(), &r, s && s->step_obj ? static_cast<Context *>(s->step_obj) : nullptr,
                      static_cast<Context *>(m)) < 0)
        return 0;
    return r ? 0 : 1;
}

int StartExprCheck(_zvq_step *s) {
    if (!s || emptyHostList()) return -1;
    for (ZVQ_MACH_INFO *i : *hostlist_machines) {
        ZvMachine *m = i->machine;
        // A missing machine or one that is Down ends the check without a report, so the message
        // appears only if START is false on each listed machine. SerialStepRequirementCheck treats
        // Down differently and passes over such machines.
        if (!m || m->startd_state() == "Down" || !ZVQDS_StartIsFalse(m, s)) return 0;
    }
    Print_ZVQDS_Banner(s, 0);
    zvqds_newline();
    if (ZVQDS_HasHostList())
        zvqds_msg(14, 560,
                  "This job step can not be started since the START expression(s) of all the machine(s) in "
                  "the host "
                  "list evaluate(s) to FALSE.\n");
    else
        zvqds_msg(
            14, 561,
            "This job step can not be started since the START expressions of all the machines in the cluster "
            "evaluate to FALSE.\n");
    return 1;
}

// Replaces the first comparison of the form Machine == machine.name with (T), blanking the rest of
// it. Returns null when the text has no such comparison, in which case the caller uses the text as
// it is. Otherwise the result comes from strdup and must be released with free.
char *ModifyMachineRequirement(const char *text) {
    if (!text || !*text) return nullptr;
    if (!strstr(text, "Machine") || !strstr(text, "==") || !strstr(text, "machine.")) return nullptr;
    char *c = strdup(text);
    size_t len = strlen(c);
    char *p = strstr(c, "Machine");
    // The edit is done in place and keeps the length. "Machine == machine.x && Y" becomes "(T)",
    // then blanks, then "&& Y", so what follows the comparison keeps its position.
    memset(p, ' ', 7);
    char *q = p + 7;
    while (*q == ' ' || *q == '\t') q++;
    // The checks at the top only show that the pieces occur somewhere. This one makes sure that ==
    // directly follows the name, so "Machine != ..." is given up and left unmodified.
    if (q[0] != '=' || q[1] != '=') {
        free(c);
        return nullptr;
    }
    q[0] = q[1] = ' ';
    q += 2;
    while (*q == ' ' || *q == '\t') q++;
    if (*q) {
        if (static_cast<size_t>(q - c) + 8 > len || strncmp(q, "machine.", 8) != 0) {
            free(c);
            return nullptr;
        }
        while (*q && *q != ' ' && *q != '\t') *q++ = ' ';
    }
    // Written last, over the start of the seven blanked characters of "Machine", so the three
    // characters fit without moving anything.
    memcpy(p, "(T)", 3);
    return c;
}

// Only the first node's requirements are read. Without any, the text "( 1 == 1 )" holds on each
// machine. The caller must release the result with free_expr and must expect null.
Expr *CreateStepRequirementExpr(_zvq_step *s) {
    if (!s) return nullptr;
    const char *req =
        s->node_count > 0 && s->nodes[0] && s->nodes[0]->requirements && *s->nodes[0]->requirements
            ? s->nodes[0]->requirements
            : "( 1 == 1 )";
    char *mod = ModifyMachineRequirement(req);
    Expr *e = scan_named("STEP_REQUIREMENTS", mod ? mod : req);
    // The text is released only after the scan has read it. When nothing was modified mod is null,
    // which free accepts.
    free(mod);
    return e;
}

// Returns 1 only for a clear false. An evaluation that fails gives 0, so the machine then counts
// as one that may meet the requirements.
int ZVQDS_RequirementsFalse(Expr *req, ZvMachine *m) {
    if (!req || !m) return 0;
    int r = 0;
    if (evaluate_bool(req, &r, static_cast<Context *>(m)) < 0) return 0;
    return r ? 0 : 1;
}

// Walks all machines of the cluster rather than the host list. The first machine not clearly ruled
// out ends the check with 0. The expression is built once for all machines, so each way out of the
// loop has to release it.
int SerialStepRequirementCheck(_zvq_step *s) {
    if (!s || cluster_all_machines.empty()) return -1;
    Expr *e = CreateStepRequirementExpr(s);
    if (!e) return -1;
    for (ZVQ_MACH_INFO *i : cluster_all_machines) {
        if (!i->machine) {
            free_expr(e);
            return -1;
        }
        // A Down machine is left out of the verdict, so it cannot stand as the one that meets the
        // requirements.
        if (i->machine->startd_state() == "Down") continue;
        if (!ZVQDS_RequirementsFalse(e, i->machine)) {
            free_expr(e);
            return 0;
        }
    }
    free_expr(e);
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(
        14, 193,
        "The requirements specified in the job command file can not be met by any host in the specified (or "
        "defaulted to) list of Zelvane hosts.\n");
    return 1;
}

// Parallel and PVM3 steps share the serial test, so for them too only the first node's
// requirements are looked at.
int ParallelStepRequirementCheck(_zvq_step *s) { return SerialStepRequirementCheck(s); }
int PVM3StepRequirementCheck(_zvq_step *s) { return SerialStepRequirementCheck(s); }

// ---- reservations ----

std::vector<ZVQDS_RESERVATION *> GetAdvanceReservationInfo() {
    std::vector<ZVQDS_RESERVATION *> out;
    // Set before the query, so MachinesReservationTest2 finds the configured value even when the
    // query fails and the list comes back empty.
    zvqds_reservation_can_be_exceeded = cluster() && cluster()->reservation_can_be_exceeded ? 1 : 0;
    void *q = zv_query(7);
    if (!q) return out;
    if (zv_set_request(q, 1, nullptr, 0) != 0) {
        zv_deallocate(q);
        return out;
    }
    int count = 0, err = 0;
    void *o = zv_get_objs(q, 2, nullptr, &count, &err);
    // An err of -6 gives no message and just leaves the list empty; other negative values are
    // reported.
    if (!o && err < 0 && err != -6) {
        zvqds_msg(
            15, 112,
            "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
            MyName, "Zelva_negotiator",
            ApiProcess::theApiProcess ? ApiProcess::theApiProcess->centralManager().c_str() : "");
    } else if (o && count > 0) {
        for (; o; o = zv_next_obj(q)) {
            char *id = nullptr;
            // An object without an ID is dropped, because the records are looked up by ID. The
            // buffer for the ID is released on this path and on the normal one.
            if (zv_get_data(o, 3800, &id) != 0 || !id) {
                free(id);
                continue;
            }
            // An object that is not a Reservation is still listed, with a null pointer. This is
            // why code using these records tests the reservation as well as the record.
            Reservation *r = dynamic_cast<Reservation *>(static_cast<Element *>(o));
            // The reference is taken before zv_free_objs below, because the returned records go on
            // pointing at the reservation after the query is gone.
            if (r) r->get_ref(nullptr);
            out.push_back(new ZVQDS_RESERVATION{id, r});
            free(id);
        }
    }
    zv_free_objs(q);
    zv_deallocate(q);
    return out;
}

// Searches the global vector, which has to be filled beforehand; until then any ID is unknown. The
// record stays owned by that vector.
ZVQDS_RESERVATION *Find_ZVQDS_RESERVATION(const char *id) {
    if (!id) return nullptr;
    for (ZVQDS_RESERVATION *r : global_vec_zvqds_reservation)
        if (r->id == id) return r;
    return nullptr;
}

// Answers 0 for an unknown reservation or a null user as well as for a real refusal. Callers that
// want to tell these apart look the ID up first, as BasicReservationCheck does. A missing group is
// passed on as an empty one.
int IsAllowedToUseReservationID(const char *id, const char *user, const char *group) {
    if (!id || !user) return 0;
    ZVQDS_RESERVATION *r = Find_ZVQDS_RESERVATION(id);
    return r && r->reservation && r->reservation->canUse(string(user), string(group ? group : "")) ? 1 : 0;
}

namespace {
// Returns the first reservation in the machine's own list with the wanted state: either of the two
// active states, or waiting. IDs without a known record and reservation object are skipped, so a
// returned record has a non-null reservation.
ZVQDS_RESERVATION *firstOfMachine(ZvMachine *m, bool active) {
    Vector<string> *ids = m ? m->get_reservation_list() : nullptr;
    if (!ids) return nullptr;
    for (int k = 0; k < ids->size(); k++) {
        ZVQDS_RESERVATION *r = Find_ZVQDS_RESERVATION((*ids)[k].c_str());
        if (!r || !r->reservation) continue;
        int st = r->reservation->reservation_state_code;
        if (active ? (st == Reservation::ACTIVE || st == Reservation::ACTIVE_SHARED)
                   : st == Reservation::WAITING)
            return r;
    }
    return nullptr;
}
}  // namespace

ZVQDS_RESERVATION *MachineHasActiveReservation(ZvMachine *m) { return firstOfMachine(m, true); }
ZVQDS_RESERVATION *MachineHasWaitingReservation(ZvMachine *m) { return firstOfMachine(m, false); }

// The three machine tests share one contract: 1 means no conflict, 0 means a conflict described in
// *msg, and -1 means the test could not be made. *msg is written only together with 0. This one
// looks for an unshared active reservation that is not the step's own.
int MachinesReservationTest1(ZvMachine *m, _zvq_step *s, std::string *msg) {
    if (!m || !s || !msg) return -1;
    ZVQDS_RESERVATION *r = MachineHasActiveReservation(m);
    if (!r) return 1;
    if (!r->reservation) return -1;
    // A shared active reservation lets steps from outside it onto the machine, so it is no
    // conflict.
    if (r->reservation->reservation_state_code != Reservation::ACTIVE) return 1;
    if (s->reservation_id && r->id == s->reservation_id) return 1;
    if (s->reservation_id)
        *msg =
            zvqds_text(14, 638,
                       "%1$s : Machine has an active not shared reservation (%2$s). Job step has a different "
                       "reservation (%3$s).\n",
                       m->name().c_str(), r->id.c_str(), s->reservation_id);
    else
        *msg = zvqds_text(
            14, 637,
            "%1$s : Machine has an active not shared reservation (%2$s). Job step has no reservation.\n",
            m->name().c_str(), r->id.c_str());
    return 0;
}

// Concerns only a step that belongs to the machine's active reservation: it must be able to finish
// before that reservation ends. Where the configuration lets reservations be exceeded, there is
// nothing to test.
int MachinesReservationTest2(ZvMachine *m, _zvq_step *s, std::string *msg) {
    if (!m || !s || !msg) return -1;
    if (zvqds_reservation_can_be_exceeded) return 1;
    ZVQDS_RESERVATION *r = MachineHasActiveReservation(m);
    if (!r || !r->reservation || !s->reservation_id || r->id != s->reservation_id) return 1;
    long long now = nowSeconds();
    if (now <= 0) return -1;
    // The start is widened before the duration is added, so the sum cannot overflow an int. With
    // start 1000 and duration 600 the end is 1600; at time 1200 a step with a limit of 400 just
    // fits, and one with 401 does not.
    long long res_end = static_cast<long long>(r->reservation->start_time) + r->reservation->duration;
    if (res_end >= now + wallHard(s)) return 1;
    *msg = zvqds_text(
        14, 646, "%1$s : Machine has an active reservation (%2$s) that is incompatible with this job step.\n",
        m->name().c_str(), r->id.c_str());
    return 0;
}

int MachinesReservationTest3(ZvMachine *m, _zvq_step *s, std::string *msg) {
    if (!m || !s || !msg) return -1;
    ZVQDS_RESERVATION *r = MachineHasWaitingReservation(m);
    if (!r || !r->reservation) return 1;
    long long now = nowSeconds();
    if (now <= 0) return -1;
    // The step has to be over by the time the waiting reservation starts. At time 1000 with a
    // limit of 3600, a start at 4600 is compatible and one at 4599 is not.
    if (static_cast<long long>(r->reservation->start_time) >= now + wallHard(s)) return 1;
    *msg = zvqds_text(
        14, 647, "%1$s : Machine has a waiting reservation (%2$s) that is incompatible with this job step.\n",
        m->name().c_str(), r->id.c_str());
    return 0;
}

// Checks the requested reservation first and then the one the step is bound to. The first problem
// found is printed and gives 1; 0 means no objection, and -1 means that data such as the owner is
// missing.
int BasicReservationCheck(_zvq_step *s) {
    if (!s || emptyHostList()) return -1;
    if (s->requested_res_id) {
        // This keyword is not the ID of an existing reservation, so it is handled before the
        // lookup, which would report it as unknown.
        if (strcmp(s->requested_res_id, "MAKERES") == 0) {
            Print_ZVQDS_SimpleBanner(s);
            zvqds_msg(14, 640,
                      "The requested reservation ID of this job step is %1$s. This reservation can not be "
                      "made at the "
                      "present time.\n",
                      "MAKERES");
            return 1;
        }
        if (!Find_ZVQDS_RESERVATION(s->requested_res_id)) {
            Print_ZVQDS_SimpleBanner(s);
            zvqds_msg(
                14, 641,
                "The requested reservation ID of this job step is %1$s. This reservation is not known to the "
                "Central Manager at the present time.\n",
                s->requested_res_id);
            return 1;
        }
    }
    const char *owner = ownerOf(s);
    if (!owner) return -1;
    // The lookup above has already dealt with unknown IDs, so a refusal here can be reported as a
    // matter of permission.
    if (s->requested_res_id && !IsAllowedToUseReservationID(s->requested_res_id, owner, s->zv_group)) {
        Print_ZVQDS_SimpleBanner(s);
        zvqds_msg(14, 642,
                  "The requested reservation ID of this job step is %1$s. However, the owner of this job "
                  "step (%2$s) "
                  "is not allowed to use this reservation.\n",
                  s->requested_res_id, owner);
        return 1;
    }
    if (!s->reservation_id) return 0;
    ZVQDS_RESERVATION *r = Find_ZVQDS_RESERVATION(s->reservation_id);
    if (!r) {
        Print_ZVQDS_SimpleBanner(s);
        zvqds_msg(14, 643,
                  "The reservation ID of this job step is %1$s. This reservation is not known to the Central "
                  "Manager "
                  "at the present time.\n",
                  s->reservation_id);
        return 1;
    }
    if (!r->reservation) return -1;
    int st = r->reservation->reservation_state_code;
    // Relies on the order of the state codes: those above SETUP do not block the step. Of the
    // rest, only WAITING is named separately and anything else prints as SETUP, so a new low state
    // code would need its own text below.
    if (st > Reservation::SETUP) return 0;
    Print_ZVQDS_SimpleBanner(s);
    zvqds_msg(
        14, 639,
        "The reservation ID of this job step is %1$s. The job step can not start since the state of this "
        "reservation is: %2$s.\n",
        s->reservation_id, st == Reservation::WAITING ? "WAITING" : "SETUP");
    return 1;
}

// Returns 0 as soon as one machine passes all three reservation tests, and 1 after printing the
// conflicts if none does. A test that cannot be made ends the whole check with -1, including for
// an entry without a machine.
int BasicReservationCheck2(_zvq_step *s) {
    if (!s) return 0;
    if (!hostlist_machines) return -1;
    std::vector<std::string> lines;
    for (ZVQ_MACH_INFO *i : *hostlist_machines) {
        int ok = 0;
        // All three tests run even after one has found a conflict, so the report can show several
        // reasons for the same machine.
        for (auto test : {MachinesReservationTest1, MachinesReservationTest2, MachinesReservationTest3}) {
            std::string msg;
            int r = test(i->machine, s, &msg);
            if (!msg.empty()) lines.push_back(msg);
            if (r == -1) return -1;
            ok += r == 1;
        }
        // The 3 is the number of tests in the loop above; adding or removing a test means changing
        // it too, or the check would no longer recognise a free machine correctly.
        if (ok == 3) return 0;
    }
    Print_ZVQDS_SimpleBanner(s);
    if (ZVQDS_HasHostList())
        zvqds_msg(
            14, 644,
            "All machines in the specified host list have one or more job reservations that are incompatible "
            "with this job step.\n");
    else
        zvqds_msg(14, 645,
                  "All machines in the Zelvane cluster have one or more job reservations that are "
                  "incompatible with "
                  "this job step.\n");
    zvqds_newline();
    for (const std::string &l : lines) zvqds_msg(15, 6, "%1$s\n", l.c_str());
    return 1;
}
