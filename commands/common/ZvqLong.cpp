/*
 * Prints the long listing of one job step, mostly one labelled value per line, through dprintfx.
 * DisplayStepLong drives it: it prints the step's own lines, calls helpers for limits, resources,
 * the negotiator message and adapter requirements, and ends with usage detail and the node section
 * where they apply. A source of 2 changes what is shown, and the step type decides which sections
 * appear. FormatAdapterRecord, FormatTaskInstance and FormatAdapterReqList return static storage
 * that their next call overwrites, while GetNegotiatorMessage and
 * step_consumable_resource_requirements return heap text that the caller frees.
 */
#include "common/ZvqLong.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/CmdArgs.h"
#include "common/ZvqStandard.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "model/job/AdapterReq.h"
#include "model/job/StepAccounting.h"
#include "util/zvformat.h"
#include "util/zvtext.h"
#include "util/zvtime.h"

int schedd_query = 0;

namespace {

// Stands in for a null pointer wherever a text goes to a %s conversion, so an unset field prints
// as a bare label.
const char *S(const char *p) { return p ? p : ""; }
const char *yesno(int v) { return v ? "yes" : "no"; }

// Formats into the caller's buffer, so a second call with the same buffer replaces the first text.
const char *timeText(char *buf, long long t) { return NLS_Time_r(buf, static_cast<long>(t)); }

// Returns a strdup copy that the caller must release with free, not delete.
char *copyOf(const std::string &s) {
    char *p = strdup(s.c_str());
    if (!p) OutOfMemory();
    return p;
}

// The same states as completedState in ZvqColumns.cpp; the two must change together or the long
// and column listings would disagree on when a completion date is shown.
bool completedState(int state) {
    return state == 8 || state == 9 || state == 10 || state == 12 || state == 13 || state == 14;
}
// Leaves out states 9 and 13 of completedState: those print a completion date but a blank
// completion code.
bool codedState(int state) { return state == 8 || state == 10 || state == 12 || state == 14; }

// Prints the whole block even when l is null, with blank values, so the listing keeps the same
// lines for a step without limits.
void limitLines(const _zvq_limits *l) {
    // Shared by both lambdas as their work string, so a line makes a single call and prints the
    // result before the next line reuses it.
    string t;
    auto tl = [&](long long v) { return l ? FormatTimeLimit(t, v).c_str() : ""; };
    auto bl = [&](long long v) { return l ? FormatByteLimit(t, v).c_str() : ""; };
    // The argument is evaluated before the lambda runs, so it needs its own null test besides the
    // one inside. Checkpoint, cpu and wall clock limits go through tl as times.
    dprintfx(0x83, 0, 14, 422, "    Ckpt Hard Limit: %1$s\n", tl(l ? l->ckpt_hard : 0));
    dprintfx(0x83, 0, 14, 424, "    Ckpt Soft Limit: %1$s\n", tl(l ? l->ckpt_soft : 0));
    dprintfx(0x83, 0, 14, 52, "     Cpu Hard Limit: %1$s\n", tl(l ? l->cpu_hard : 0));
    dprintfx(0x83, 0, 14, 54, "     Cpu Soft Limit: %1$s\n", tl(l ? l->cpu_soft : 0));
    // From data down to rss the limits are sizes and go through bl.
    dprintfx(0x83, 0, 14, 56, "    Data Hard Limit: %1$s\n", bl(l ? l->data_hard : 0));
    dprintfx(0x83, 0, 14, 58, "    Data Soft Limit: %1$s\n", bl(l ? l->data_soft : 0));
    dprintfx(0x83, 0, 14, 60, "    Core Hard Limit: %1$s\n", bl(l ? l->core_hard : 0));
    dprintfx(0x83, 0, 14, 62, "    Core Soft Limit: %1$s\n", bl(l ? l->core_soft : 0));
    dprintfx(0x83, 0, 14, 64, "    File Hard Limit: %1$s\n", bl(l ? l->file_hard : 0));
    dprintfx(0x83, 0, 14, 66, "    File Soft Limit: %1$s\n", bl(l ? l->file_soft : 0));
    dprintfx(0x83, 0, 14, 68, "   Stack Hard Limit: %1$s\n", bl(l ? l->stack_hard : 0));
    dprintfx(0x83, 0, 14, 70, "   Stack Soft Limit: %1$s\n", bl(l ? l->stack_soft : 0));
    dprintfx(0x83, 0, 14, 72, "     Rss Hard Limit: %1$s\n", bl(l ? l->rss_hard : 0));
    dprintfx(0x83, 0, 14, 74, "     Rss Soft Limit: %1$s\n", bl(l ? l->rss_soft : 0));
    dprintfx(0x83, 0, 14, 76, "Step Cpu Hard Limit: %1$s\n", tl(l ? l->step_cpu_hard : 0));
    dprintfx(0x83, 0, 14, 78, "Step Cpu Soft Limit: %1$s\n", tl(l ? l->step_cpu_soft : 0));
    dprintfx(0x83, 0, 14, 80, "Wall Clk Hard Limit: %1$s\n", tl(l ? l->wall_hard : 0));
    dprintfx(0x83, 0, 14, 82, "Wall Clk Soft Limit: %1$s\n", tl(l ? l->wall_soft : 0));
}

// User, system and total time: the total carries a second out of the microseconds.
struct Times {
    // User, system and total, each as whole seconds followed by microseconds.
    long long us, uu, ss, su, ts, tu;
};
// Example: 1.700000 user and 2.600000 system add up to 3 seconds and 1300000 microseconds, which
// the carry turns into 4.300000.
Times times(const rusage64 *u) {
    Times t{u->utime_sec, u->utime_usec, u->stime_sec, u->stime_usec, 0, 0};
    t.ts = t.us + t.ss;
    t.tu = t.uu + t.su;
    // One carry is enough as long as both parts are below a million, since their sum then stays
    // below two million.
    if (t.tu >= 1000000) {
        t.tu -= 1000000;
        t.ts++;
    }
    return t;
}
// The returned pointer belongs to buf and lasts until buf is next written, so a print call should
// use ft once per buffer.
const char *ft(long long s, string &buf) {
    buf = format_time(static_cast<double>(s));
    return buf.c_str();
}

// Reads resource_usage without a test; DisplayStepLong calls it only when that pointer is set.
void detailSection(const _zvq_step *s) {
    const _zvq_usage *u = s->resource_usage;
    dprintfx(0x83, 0, 14, 90, "--------------- Detail for %s.%d.%d ---------------\n", S(s->host), s->job_no,
             s->step_no);
    dprintfx(0x83, 0, 14, 91, "       Running Host: %1$s\n", S(u->running_host));
    dprintfx(0x83, 0, 14, 92, "      Machine Speed: %1$f\n", u->speed);
    display_rusage_starter(&u->starter);
    display_rusage_step(&u->step);
}

// Prints one block per node: its requirements, its machines and, for step type 1, its tasks. The
// source decides whether machine states are shown.
void nodeSection(const _zvq_step *s, int source) {
    // A null blocking and the word "UNSPECIFIED" both count as no blocking.
    bool blocking = s->blocking && strcmp(s->blocking, "UNSPECIFIED") != 0;
    dprintfx(0x83, 0, 14, 359,
             "--------------------------------------------------------------------------------\n");
    for (int n = 0; n < s->node_count; n++) {
        const _zvq_node *node = s->nodes[n];
        if (!node) continue;
        dprintfx(0x83, 0, 14, 128, "Node\n");
        dprintfx(0x83, 0, 14, 129, "----\n");
        dprintfx(0x83, 0, 15, 6, "%1$s\n", "");
        dprintfx(0x83, 0, 14, 130, "   Name            : %1$s\n", S(node->name));
        dprintfx(0x83, 0, 14, 131, "   Requirements    : %1$s\n", S(node->requirements));
        dprintfx(0x83, 0, 14, 132, "   Preferences     : %1$s\n", S(node->preferences));
        if (blocking) {
            dprintfx(0x83, 0, 14, 356, "   Blocking        : %1$s\n", S(s->blocking));
            // With blocking in force max_nodes is printed as the task total, and the minimum and
            // maximum lines are left out.
            dprintfx(0x83, 0, 14, 357, "   Total Tasks     : %1$d\n", node->max_nodes);
        } else {
            dprintfx(0x83, 0, 14, 133, "   Node minimum    : %1$d\n", node->min_nodes);
            dprintfx(0x83, 0, 14, 134, "   Node maximum    : %1$d\n", node->max_nodes);
        }
        dprintfx(0x83, 0, 14, 135, "   Node actual     : %1$d\n", node->mach_count);
        // Without a machine array the label is still printed, with nothing after it.
        if (!node->machs) {
            dprintfx(0x83, 0, 14, 138, "   Allocated Hosts :\n");
        } else {
            for (int m = 0; m < node->mach_count; m++) {
                const _zvq_mach *mach = node->machs[m];
                if (!mach) continue;
                std::string state;
                // The state is filled in for source 2 only; otherwise it stays empty and the line
                // reads "name::adapters". SOME_RUNNING is shown as plain RUNNING.
                if (source == 2 && mach->state_name)
                    state = strcmp(mach->state_name, "SOME_RUNNING") == 0 ? "RUNNING" : mach->state_name;
                std::string third;
                // The third part of the host line holds adapters and then cpus. Step type 2 gets
                // "-1" whatever the machine holds.
                if (s->step_type == 2) {
                    third = "-1";
                } else {
                    // This must come before the cpus: FormatAdapterList clears third, while
                    // FormatCpuList adds to it. A machine without adapters but with cpus "0" and
                    // "1" ends up as "-1,0,1".
                    if (mach->adapters)
                        FormatAdapterList(mach->adapters, mach->adapter_count, third);
                    else
                        third = "-1";
                    if (mach->cpus) FormatCpuList(mach->cpus, mach->cpu_count, third);
                }
                // The first machine carries the label and later ones are lined up under it with a
                // "+".
                if (m == 0)
                    dprintfx(0x83, 0, 14, 136, "   Allocated Hosts : %1$s:%2$s:%3$s\n", S(mach->name),
                             state.c_str(), third.c_str());
                else
                    dprintfx(0x83, 0, 14, 137, "                   + %1$s:%2$s:%3$s\n", S(mach->name),
                             state.c_str(), third.c_str());
            }
        }
        // Tasks are listed for step type 1 only; for the others the loop moves on to the next
        // node.
        if (s->step_type != 1) continue;
        for (int t = 0; t < node->task_count; t++) {
            const _zvq_task *task = node->tasks[t];
            if (!task) continue;
            NewLine();
            // Kind 1 is the master task, the one whose executable and arguments are printed.
            if (task->task_kind == 1) {
                dprintfx(0x83, 0, 14, 307, "   Master Task\n");
                dprintfx(0x83, 0, 14, 308, "   -----------\n");
                NewLine();
                dprintfx(0x83, 0, 14, 142, "      Executable   : %1$s\n", S(task->executable));
                dprintfx(0x83, 0, 14, 143, "      Exec Args    : %1$s\n", S(task->exec_args));
            } else {
                dprintfx(0x83, 0, 14, 139, "   Task\n");
                dprintfx(0x83, 0, 14, 140, "   ----\n");
                NewLine();
            }
            dprintfx(0x83, 0, 14, 144, "      Num Task Inst: %1$s\n",
                     std::to_string(task->inst_count).c_str());
            // Without an instance array a single blank instance line is printed, whatever the
            // count says.
            if (!task->insts) {
                dprintfx(0x83, 0, 14, 145, "      Task Instance: %1$s\n", "");
            } else {
                // FormatTaskInstance returns the same static buffer each time, so an instance has
                // to be printed before the next is formatted.
                for (int i = 0; i < task->inst_count; i++)
                    dprintfx(0x83, 0, 14, 145, "      Task Instance: %1$s\n",
                             FormatTaskInstance(task->insts[i]));
            }
        }
    }
}

// Null when the step has no node array, no nodes or an empty first slot, so callers need just one
// test.
const _zvq_node *firstNode(const _zvq_step *s) {
    return s->nodes && s->node_count > 0 ? s->nodes[0] : nullptr;
}
// Goes through firstNode and adds the same tests for the task array, so a step without nodes or
// tasks gives null instead of a bad read.
const _zvq_task *firstTask(const _zvq_step *s) {
    const _zvq_node *n = firstNode(s);
    return n && n->tasks && n->task_count > 0 ? n->tasks[0] : nullptr;
}

}  // namespace

// Picks the reason from the state and the flag bits together. The result is never a null message
// for a missing step: it is then a lone newline, and the caller frees it like the others.
char *GetNegotiatorMessage(_zvq_step *s) {
    if (!s || !s->negotiator_flags) return copyOf("\n");
    const Catalog &cat = Catalog::process();
    char buf[1024];
    int f = s->negotiator_flags;
    // A step without a job gives an empty user name in the messages below.
    const char *owner = s->job ? S(s->job->owner) : "";
    // The first match wins: a step in state 19 with both the schedd and the dependency bit reports
    // only the schedd. Bits tested under state 0 have no effect in state 19, and the other way
    // round. The messages that name a user, group or class use the catalogue text itself as the
    // format, so a translated text must keep to the same numbered string arguments; an extra
    // argument is ignored.
    if (s->state == 19 && (f & ZVQ_NEG_SCHEDD_DOWN))
        snprintf(buf, sizeof buf, "%s",
                 cat.text(14, 181,
                          "The Zelva_schedd daemon of the machine that schedules this job step is down.\n"));
    else if (s->state == 19 && (f & ZVQ_NEG_DEPENDENCY))
        snprintf(buf, sizeof buf, "%s",
                 cat.text(14, 183, "This job step has a dependency which is not yet resolved.\n"));
    else if (s->state == 19 && (f & ZVQ_NEG_MAX_QUEUED))
        snprintf(
            buf, sizeof buf,
            cat.text(
                14, 185,
                "User = %1$s or Group = %2$s has reached the maximum number jobs allowed in the queue.\n"),
            owner, S(s->zv_group));
    else if (s->state == 0 && (f & ZVQ_NEG_CLASS_MAX))
        snprintf(buf, sizeof buf,
                 cat.text(14, 187, "Class = %1$s has reached the maximum number jobs allowed running.\n"),
                 S(s->class_name), "");
    else if (s->state == 0 && (f & ZVQ_NEG_MAX_SCHEDULED))
        snprintf(buf, sizeof buf, "%s",
                 cat.text(14, 188,
                          "The scheduling machine associated with this job step is at the max_jobs_scheduled "
                          "limit.\n"));
    else if (s->state == 0 && (f & ZVQ_NEG_USER_MAX))
        snprintf(buf, sizeof buf,
                 cat.text(14, 189, "User = %1$s has reached the maximum number jobs allowed running.\n"),
                 owner, "");
    else if (s->state == 0 && (f & ZVQ_NEG_GROUP_MAX))
        snprintf(buf, sizeof buf,
                 cat.text(14, 190, "Group = %1$s has reached the maximum number jobs allowed running.\n"),
                 S(s->zv_group), "");
    else
        snprintf(buf, sizeof buf, "\n");
    // The message ends with its own newline, also when no reason matched, and DisplayStepLong
    // relies on that.
    return copyOf(buf);
}

// Joins the resources of the first node with those of one task, separated by a space: "A" and "B"
// give "A B". Returns null when the step is missing or has no first node, otherwise heap text for
// the caller to free.
char *step_consumable_resource_requirements(_zvq_step *s) {
    const _zvq_node *n = s ? firstNode(s) : nullptr;
    if (!n) return nullptr;
    std::string text = S(n->resources);
    text += " ";
    for (int t = 0; n->tasks && t < n->task_count; t++) {
        const _zvq_task *task = n->tasks[t];
        // The master task of a type 1 step is passed over, so the resources come from the first
        // ordinary task; null slots are passed over too.
        if (!task || (s->step_type == 1 && task->task_kind == 1)) continue;
        text += S(task->resources);
        // One task is enough. Even if its resources are blank, later tasks are not looked at.
        break;
    }
    return copyOf(text);
}

// Prints the three times and then 14 counters by position, so the order of the labels must follow
// the order in which counters is filled.
void display_rusage_starter(const rusage64 *u) {
    Times t = times(u);
    string b;
    // The conversion %2$6.6d pads microseconds with zeros to six digits: 5 prints as 000005,
    // without which 1.000005 would read as 1.5. Each line calls ft once because all three share b.
    dprintfx(0x83, 0, 14, 496, "  Starter User Time: %1$s.%2$6.6d\n", ft(t.us, b), static_cast<int>(t.uu));
    dprintfx(0x83, 0, 14, 497, "Starter System Time: %1$s.%2$6.6d\n", ft(t.ss, b), static_cast<int>(t.su));
    dprintfx(0x83, 0, 14, 498, " Starter Total Time: %1$s.%2$6.6d\n", ft(t.ts, b), static_cast<int>(t.tu));
    const long long *c = u->counters;
    dprintfx(0x83, 0, 14, 448, "     Starter maxrss: %1$lld\n", c[0]);
    dprintfx(0x83, 0, 14, 449, "      Starter ixrss: %1$lld\n", c[1]);
    dprintfx(0x83, 0, 14, 450, "      Starter idrss: %1$lld\n", c[2]);
    dprintfx(0x83, 0, 14, 451, "      Starter isrss: %1$lld\n", c[3]);
    dprintfx(0x83, 0, 14, 452, "     Starter minflt: %1$lld\n", c[4]);
    dprintfx(0x83, 0, 14, 453, "     Starter majflt: %1$lld\n", c[5]);
    dprintfx(0x83, 0, 14, 454, "      Starter nswap: %1$lld\n", c[6]);
    dprintfx(0x83, 0, 14, 455, "    Starter inblock: %1$lld\n", c[7]);
    dprintfx(0x83, 0, 14, 456, "    Starter oublock: %1$lld\n", c[8]);
    dprintfx(0x83, 0, 14, 457, "     Starter msgsnd: %1$lld\n", c[9]);
    dprintfx(0x83, 0, 14, 458, "     Starter msgrcv: %1$lld\n", c[10]);
    dprintfx(0x83, 0, 14, 459, "   Starter nsignals: %1$lld\n", c[11]);
    dprintfx(0x83, 0, 14, 460, "      Starter nvcsw: %1$lld\n", c[12]);
    dprintfx(0x83, 0, 14, 461, "     Starter nivcsw: %1$lld\n", c[13]);
}

// The step's twin of display_rusage_starter, with the same counter positions but its own labels
// and message numbers. A change in counter order has to be made in both.
void display_rusage_step(const rusage64 *u) {
    Times t = times(u);
    string b;
    dprintfx(0x83, 0, 14, 499, "     Step User Time: %1$s.%2$6.6d\n", ft(t.us, b), static_cast<int>(t.uu));
    dprintfx(0x83, 0, 14, 500, "   Step System Time: %1$s.%2$6.6d\n", ft(t.ss, b), static_cast<int>(t.su));
    dprintfx(0x83, 0, 14, 501, "    Step Total Time: %1$s.%2$6.6d\n", ft(t.ts, b), static_cast<int>(t.tu));
    const long long *c = u->counters;
    dprintfx(0x83, 0, 14, 462, "        Step maxrss: %1$lld\n", c[0]);
    dprintfx(0x83, 0, 14, 463, "         Step ixrss: %1$lld\n", c[1]);
    dprintfx(0x83, 0, 14, 464, "         Step idrss: %1$lld\n", c[2]);
    dprintfx(0x83, 0, 14, 465, "         Step isrss: %1$lld\n", c[3]);
    dprintfx(0x83, 0, 14, 466, "        Step minflt: %1$lld\n", c[4]);
    dprintfx(0x83, 0, 14, 467, "        Step majflt: %1$lld\n", c[5]);
    dprintfx(0x83, 0, 14, 468, "         Step nswap: %1$lld\n", c[6]);
    dprintfx(0x83, 0, 14, 469, "       Step inblock: %1$lld\n", c[7]);
    dprintfx(0x83, 0, 14, 470, "       Step oublock: %1$lld\n", c[8]);
    dprintfx(0x83, 0, 14, 471, "        Step msgsnd: %1$lld\n", c[9]);
    dprintfx(0x83, 0, 14, 472, "        Step msgrcv: %1$lld\n", c[10]);
    dprintfx(0x83, 0, 14, 473, "      Step nsignals: %1$lld\n", c[11]);
    dprintfx(0x83, 0, 14, 474, "         Step nvcsw: %1$lld\n", c[12]);
    dprintfx(0x83, 0, 14, 475, "        Step nivcsw: %1$lld\n", c[13]);
}

// Describes one adapter as name(text,mode,window,sharing,memory), for example
// "sn0(MPI,US,3,Shared,1M)". A null adapter gives an empty text.
const char *FormatAdapterRecord(const _zvq_adapter *a) {
    // Kept between calls so that the returned pointer stays valid; the next call overwrites it, so
    // callers copy the text or print it first.
    static std::string out;
    out.clear();
    if (!a) return out.c_str();
    if (!a->usage_obj) {
        // Known by its text alone: the text is the whole description.
        out = S(a->usage_name);
    } else {
        out = S(a->usage_name);
        out += "(";
        out += S(a->usage_text);
        out += a->ip ? ",IP," : ",US,";
        // An IP adapter shows -1 in the window position, which keeps the number of parts the same
        // for both modes.
        out += a->ip ? "-1" : std::to_string(a->usage_window);
        out += a->exclusive ? ",Not Shared," : ",Shared,";
        // Whole megabytes, rounded down: 1572864 bytes print as 1M and anything below 1048576 as
        // 0M.
        out += std::to_string(static_cast<unsigned long long>(a->usage_memory) / 1048576ULL) + "M";
        out += ")";
    }
    // Up to 128 characters pass unchanged. A longer text keeps its first 123 and gets "...)", 127
    // in all, so it still ends with a closing bracket.
    if (out.size() > 128) out = out.substr(0, 123) + "...)";
    return out.c_str();
}

// Starts from an empty out, so whatever the caller had there is lost. A null list gives an empty
// text.
void FormatAdapterList(_zvq_adapter **list, int count, std::string &out) {
    out.clear();
    for (int i = 0; list && i < count; i++) {
        // The comma depends on the position, not on the text, so a null entry leaves an empty
        // place: "a,,c".
        if (i > 0) out += ",";
        // Appending copies the record out of the static string before the next turn overwrites it.
        out += FormatAdapterRecord(list[i]);
    }
}

// Adds to out without clearing it and puts a comma before each entry, the first included, because
// the cpus follow adapter text already there. A null entry adds the comma alone.
void FormatCpuList(_zvq_task_cpu **list, int count, std::string &out) {
    for (int i = 0; list && i < count; i++) {
        out += ",";
        out += list[i] ? S(list[i]->cpus) : "";
    }
}

// Builds "host:number", then ":" and the adapters, then the cpus. A machine "node07.cluster" with
// instance number 3 starts as "node07:3".
const char *FormatTaskInstance(const _zvq_task_inst *inst) {
    static char buf[512];
    std::string text;
    // A missing instance, machine or name reads "null", and the number and lists that exist still
    // follow.
    if (!inst || !inst->mach || !inst->mach->name || !*inst->mach->name) {
        text = "null";
    } else {
        std::string host = inst->mach->name;
        size_t dot = host.find('.');
        // The domain goes first, so the length limit below applies to the short name alone.
        if (dot != std::string::npos) host.resize(dot);
        // A name over 48 characters keeps 47 and ends in "-", which marks it as cut.
        if (host.size() > 48) {
            host.resize(48);
            host.back() = '-';
        }
        text = host;
    }
    text += ":" + std::to_string(inst ? inst->inst_no : 0);
    if (inst && inst->adapters) {
        for (int i = 0; i < inst->adapter_count; i++) {
            text += i == 0 ? ":" : ",";
            // Held in a string of its own so that its length can be checked before it is added.
            std::string a = FormatAdapterRecord(inst->adapters[i]);
            // 511 is the most that buf holds besides its terminator. The list stops at the first
            // record that would go past it, so records are not cut in the middle here.
            if (text.size() + a.size() > 511) break;
            text += a;
        }
    }
    if (inst && inst->cpus) FormatCpuList(inst->cpus, inst->cpu_count, text);
    // The cpus were added without a length check, so snprintf does the final cut at 511
    // characters.
    snprintf(buf, sizeof buf, "%s", text.c_str());
    return buf;
}

// Joins the requirement texts with commas into a static buffer. A null list or a count of zero or
// below gives an empty text, not null.
const char *FormatAdapterReqList(_zvq_adapter_req **list, int count) {
    static char temp_buffer[1024];
    temp_buffer[0] = '\0';
    if (!list || count <= 0) return temp_buffer;
    std::string joined;
    for (int i = 0; i < count; i++) {
        if (i > 0) joined += ",";
        string one;
        // An entry without a requirement object adds nothing but keeps its comma, so the positions
        // of the others hold.
        if (list[i] && list[i]->req_obj) joined += list[i]->req_obj->format(one).c_str();
    }
    // The limit follows from the buffer: 1019 characters, the 4 of "...)" and the terminator make
    // 1024. A text of exactly 1019 already takes the second branch.
    if (joined.size() < 1019)
        snprintf(temp_buffer, sizeof temp_buffer, "%s", joined.c_str());
    else
        snprintf(temp_buffer, sizeof temp_buffer, "%s...)", trunc_string(joined.c_str(), 1019));
    return temp_buffer;
}

// The first parameter is ignored. Lines are printed in a fixed order, and most labels appear even
// when their value is blank.
void DisplayStepLong(int, _zvq_step *s, int source, Job *job) {
    // Job fields are read below without further tests, so a step that has no job prints nothing at
    // all.
    if (!s || !s->job) return;
    const _zvq_job *j = s->job;
    // With source 2 the priority values are left blank, while the environment, job queue key,
    // window count and usage detail can appear.
    bool x = source == 2;
    // Types 0 and 3 count as serial: their command, requirements and host are printed here,
    // because nodeSection runs for types 1 and 2 only.
    bool serial = s->step_type == 0 || s->step_type == 3;
    // Shared by all the time lines; each is printed before the next call to timeText writes over
    // it.
    char tb[NLS_TIME_BUFSIZE];
    dprintfx(0x83, 0, 14, 9, "=============== Job Step %1$s.%2$d.%3$d ===============\n", S(s->host),
             s->job_no, s->step_no);
    dprintfx(0x83, 0, 14, 10, "        Job Step Id: %1$s.%2$d.%3$d\n", S(s->host), s->job_no, s->step_no);
    dprintfx(0x83, 0, 14, 11, "           Job Name: %1$s\n", S(j->job_name));
    dprintfx(0x83, 0, 14, 12, "          Step Name: %1$s\n", S(s->step_name));
    dprintfx(0x83, 0, 14, 13, "  Structure Version: %1$d\n", j->version);
    dprintfx(0x83, 0, 14, 14, "              Owner: %1$s\n", S(j->owner));
    dprintfx(0x83, 0, 14, 15, "         Queue Date: %1$s\n", timeText(tb, j->queue_date));
    dprintfx(0x83, 0, 14, 16, "             Status: %1$s\n",
             GetStepStatus(s->state, s->status_flags, 1, nullptr, nullptr, s->status_text));
    dprintfx(0x83, 0, 14, 617, "     Reservation ID: %1$s\n", S(s->reservation_id));
    dprintfx(0x83, 0, 14, 618, "  Requested Res. ID: %1$s\n", S(s->requested_res_id));
    dprintfx(0x83, 0, 14, 656, " Scheduling Cluster: %1$s\n", S(j->scheduling_cluster));
    dprintfx(0x83, 0, 14, 657, " Submitting Cluster: %1$s\n", S(j->submitting_cluster));
    dprintfx(0x83, 0, 14, 672, "    Sending Cluster: %1$s\n", S(j->sending_cluster));
    dprintfx(0x83, 0, 14, 658, "  Requested Cluster: %1$s\n", S(j->requested_cluster));
    dprintfx(0x83, 0, 14, 659, "     Schedd History: %1$s\n", S(j->schedd_history));
    dprintfx(0x83, 0, 14, 660, "   Outbound Schedds: %1$s\n", S(j->outbound_schedds));
    dprintfx(0x83, 0, 14, 661, "    Submitting User: %1$s\n", S(j->submitting_user));
    dprintfx(0x83, 0, 14, 502, "   Execution Factor: %1$d\n", s->exec_factor);
    dprintfx(0x83, 0, 14, 17, "      Dispatch Time: %1$s\n", timeText(tb, s->dispatch_time));
    // The date is held back until the state is a completed one, whatever completion_date contains.
    dprintfx(0x83, 0, 14, 19, "    Completion Date: %1$s\n",
             completedState(s->state) ? timeText(tb, s->completion_date) : "");
    // The temporary string lives until the whole print call has ended, so its c_str stays valid as
    // an argument.
    dprintfx(0x83, 0, 14, 20, "    Completion Code: %1$s\n",
             codedState(s->state) ? std::to_string(s->completion_code).c_str() : "");
    dprintfx(0x83, 0, 14, 21, "      User Priority: %1$d\n", s->user_priority);
    dprintfx(0x83, 0, 14, 22, "       user_sysprio: %1$d\n", s->user_sysprio);
    dprintfx(0x83, 0, 14, 23, "      class_sysprio: %1$d\n", s->class_sysprio);
    dprintfx(0x83, 0, 14, 24, "      group_sysprio: %1$d\n", s->group_sysprio);
    // The labels stay for source 2 but carry no number, so the listing keeps its lines.
    if (x) {
        dprintfx(0x83, 0, 14, 588, "    System Priority:\n");
        dprintfx(0x83, 0, 14, 589, "          q_sysprio: \n");
        dprintfx(0x83, 0, 14, 631, " Previous q_sysprio: \n");
    } else {
        dprintfx(0x83, 0, 14, 25, "    System Priority: %1$d\n", s->system_priority);
        dprintfx(0x83, 0, 14, 306, "          q_sysprio: %1$d\n", s->q_sysprio);
        dprintfx(0x83, 0, 14, 632, " Previous q_sysprio: %1$d\n", s->prev_q_sysprio);
    }
    static const char *const notes[] = {"Always", "Error", "Start", "Never", "Complete"};
    // The range test guards the array index; a value outside 0 to 4 prints a blank.
    dprintfx(0x83, 0, 14, 26, "      Notifications: %1$s\n",
             s->notification >= 0 && s->notification <= 4 ? notes[s->notification] : "");
    string size;
    // Scales the size by 1024 and holds it at the largest long long when the product would not
    // fit: 4 becomes 4096, and anything above 9007199254740991 becomes the maximum.
    long long bytes =
        s->image_size > 0x7fffffffffffffffLL / 1024 ? 0x7fffffffffffffffLL : s->image_size * 1024;
    dprintfx(0x83, 0, 14, 28, " Virtual Image Size: %1$s\n", AbbreviatedByteFormat2(size, bytes).c_str());
    dprintfx(0x83, 0, 14, 594, "         Large Page: %1$s\n",
             s->large_page == 1   ? "Y"
             : s->large_page == 2 ? "M"
                                  : "N");
    // Only 3 and 5 have words of their own; any other value, unknown ones included, reads "no".
    dprintfx(0x83, 0, 14, 425, "     Checkpointable: %1$s\n",
             s->checkpoint == 3   ? "yes"
             : s->checkpoint == 5 ? "interval"
                                  : "no");
    dprintfx(0x83, 0, 14, 414, "    Ckpt Start Time: %1$s\n", timeText(tb, s->ckpt_start_time));
    dprintfx(0x83, 0, 14, 415, "Good Ckpt Time/Date: %1$s\n", timeText(tb, s->good_ckpt_time));
    dprintfx(0x83, 0, 14, 416, "   Ckpt Elapse Time: %1$d seconds\n", s->ckpt_elapse_time);
    dprintfx(0x83, 0, 14, 417, "Fail Ckpt Time/Date: %1$s\n", timeText(tb, s->fail_ckpt_time));
    dprintfx(0x83, 0, 14, 418, "    Ckpt Accum Time: %1$d seconds\n", s->ckpt_accum_time);
    std::string dir = S(s->ckpt_dir);
    // Adds the slash only when it is missing, so "/ckpt" and "/ckpt/" both give "/ckpt/file". An
    // empty directory gets none, since that would turn a relative name into one at the root.
    if (!dir.empty() && dir.back() != '/') dir += "/";
    dprintfx(0x83, 0, 14, 419, "    Checkpoint File: %1$s%2$s\n", dir.c_str(), S(s->ckpt_file));
    dprintfx(0x83, 0, 14, 674, "   Ckpt Execute Dir: %1$s\n", S(s->ckpt_exec_dir));
    dprintfx(0x83, 0, 14, 509, "  Restart From Ckpt: %1$s\n", yesno(s->restart_from_ckpt));
    dprintfx(0x83, 0, 14, 420, " Restart Same Nodes: %1$s\n", yesno(s->restart_same_nodes));
    dprintfx(0x83, 0, 14, 30, "            Restart: %1$s\n", yesno(s->restart));
    dprintfx(0x83, 0, 14, 619, "        Preemptable: %1$s\n", yesno(s->preemptable));
    dprintfx(0x83, 0, 14, 620, " Preempt Wait Count: %1$d\n", s->preempt_wait_count);
    dprintfx(0x83, 0, 14, 31, "     Hold Job Until: %1$s\n", timeText(tb, s->hold_until));
    // A serial step has its command taken from the first task of the first node; without one both
    // lines stay blank.
    if (serial) {
        const _zvq_task *t = firstTask(s);
        dprintfx(0x83, 0, 14, 32, "                Cmd: %1$s\n", t ? S(t->executable) : "");
        dprintfx(0x83, 0, 14, 33, "               Args: %1$s\n", t ? S(t->exec_args) : "");
    }
    dprintfx(0x83, 0, 14, 34, "                Env: %1$s\n", x ? S(s->env) : "");
    dprintfx(0x83, 0, 14, 35, "                 In: %1$s\n", S(s->in));
    dprintfx(0x83, 0, 14, 36, "                Out: %1$s\n", S(s->out));
    dprintfx(0x83, 0, 14, 37, "                Err: %1$s\n", S(s->err));
    dprintfx(0x83, 0, 14, 38, "Initial Working Dir: %1$s\n", S(s->iwd));
    dprintfx(0x83, 0, 14, 39, "         Dependency: %1$s\n", S(s->dependency));
    // Unlike most lines, this one is left out altogether when there is no geometry.
    if (s->task_geometry && *s->task_geometry)
        dprintfx(0x83, 0, 14, 354, "      Task_geometry: %1$s\n", s->task_geometry);
    // May be null for a step without nodes; S turns that into a blank, and free accepts null.
    char *res = step_consumable_resource_requirements(s);
    dprintfx(0x83, 0, 14, 355, "          Resources: %1$s\n", S(res));
    free(res);
    if (serial) {
        const _zvq_node *n = firstNode(s);
        dprintfx(0x83, 0, 14, 40, "       Requirements: %1$s\n", n ? S(n->requirements) : "");
        dprintfx(0x83, 0, 14, 41, "        Preferences: %1$s\n", n ? S(n->preferences) : "");
    }
    std::string type = s->step_type == 1   ? "General Parallel"
                       : s->step_type == 2 ? "PVM3"
                       : serial            ? "Serial"
                                           : "";
    // The suffix is added to whatever type was chosen, as in "Serial (Interactive)".
    if (s->status_flags & ZVQ_INTERACTIVE) type += " (Interactive)";
    dprintfx(0x83, 0, 14, 42, "          Step Type: %1$s\n", type.c_str());
    if (serial) {
        dprintfx(0x83, 0, 14, 43, "     Min Processors: %1$s\n", "");
        dprintfx(0x83, 0, 14, 44, "     Max Processors: %1$s\n", "");
        dprintfx(0x83, 0, 14, 45, "     Allocated Host: %1$s\n",
                 s->machs && s->mach_count > 0 && s->machs[0] ? S(s->machs[0]->name) : "");
    }
    // The slice bit is tested first, so it wins when both bits are set; with neither the usage
    // reads "shared".
    dprintfx(0x83, 0, 14, 335, "         Node Usage: %1$s\n",
             (s->status_flags & ZVQ_SLICE_NOT_SHARED) ? "slice_not_shared"
             : (s->status_flags & ZVQ_NOT_SHARED)     ? "not_shared"
                                                      : "shared");
    dprintfx(0x83, 0, 14, 46, "    Submitting Host: %1$s\n", S(j->submit_host));
    dprintfx(0x83, 0, 14, 648, "        Schedd Host: %1$s\n", S(j->schedd_host));
    // Stays empty unless source is 2. The key is padded with zeros to six digits, so 42 prints as
    // 000042.
    char key[32] = "";
    if (x) snprintf(key, sizeof key, "%06d", j->job_queue_key);
    dprintfx(0x83, 0, 14, 662, "      Job Queue Key: %1$s\n", key);
    dprintfx(0x83, 0, 14, 47, "        Notify User: %1$s\n", S(s->notify_user));
    dprintfx(0x83, 0, 14, 48, "              Shell: %1$s\n", S(s->shell));
    dprintfx(0x83, 0, 14, 49, "  Zelvane Group: %1$s\n", S(s->zv_group));
    dprintfx(0x83, 0, 14, 50, "              Class: %1$s\n", S(s->class_name));
    limitLines(s->limits);
    dprintfx(0x83, 0, 14, 83, "            Comment: %1$s\n", S(s->comment));
    dprintfx(0x83, 0, 14, 84, "            Account: %1$s\n", S(s->account));
    dprintfx(0x83, 0, 14, 85, "         Unix Group: %1$s\n", S(j->group));
    if (DCE_is_inuse) dprintfx(0x83, 0, 14, 409, "      DCE Principal: %1$s\n", S(j->dce_principal));
    if (x && s->step_type == 1) dprintfx(0x83, 0, 14, 86, " User Space Windows: %1$d\n", s->us_windows);
    // Both queue lines need type 3 and the nqs record; otherwise they print blank.
    bool nqs = s->step_type == 3 && s->nqs;
    dprintfx(0x83, 0, 14, 87, "   NQS Submit Queue: %1$s\n", nqs ? S(s->nqs->submit_queue) : "");
    dprintfx(0x83, 0, 14, 88, "   NQS Query Queues: %1$s\n", nqs ? S(s->nqs->query_queues) : "");
    char *msg = GetNegotiatorMessage(s);
    // The format has no newline because the message brings its own; adding one would leave an
    // empty line.
    dprintfx(0x83, 0, 14, 89, "Negotiator Messages: %1$s", msg);
    free(msg);
    dprintfx(0x83, 0, 14, 613, "     Bulk  Transfer: %1$s\n", s->bulk_xfer > 0 ? "Yes" : "No");
    dprintfx(0x83, 0, 14, 208, "Adapter Requirement: %1$s\n",
             s->adapter_reqs ? FormatAdapterReqList(s->adapter_reqs, s->adapter_req_count) : "");
    string amount;
    // The total is narrowed to 32 bits to match the %d conversion in the format.
    dprintfx(0x83, 0, 14, 410, "          Step Cpus: %1$d\n",
             i64toi32(accountingTotalConsumableUsed(s->step_obj, "ConsumableCpus")));
    // The consumable memory totals are megabytes.
    auto memoryBytes = [&](const char *name) {
        long long mb = accountingTotalConsumableUsed(s->step_obj, name), b;
        // Turns megabytes into bytes, so 512 becomes 536870912. A product too large for long long
        // is held at the maximum instead of wrapping round.
        return __builtin_mul_overflow(mb, 1024LL * 1024LL, &b) ? 0x7fffffffffffffffLL : b;
    };
    dprintfx(0x83, 0, 14, 493, "Step Virtual Memory: %1$s\n",
             AbbreviatedByteFormat3(amount, memoryBytes("ConsumableVirtualMemory")).c_str());
    dprintfx(0x83, 0, 14, 494, "   Step Real Memory: %1$s\n",
             AbbreviatedByteFormat3(amount, memoryBytes("ConsumableMemory")).c_str());
    // The adapter total goes to the formatter as it is, without the megabyte scaling of the two
    // lines above.
    dprintfx(0x83, 0, 14, 495, "Step Adapter Memory: %1$s\n",
             FormatByteLimit(amount, accountingTotalAdapterMemoryUsed(s->step_obj)).c_str());
    // The job is only passed on to this call; the rest of the listing reads the step record and
    // the job record it points to.
    DisplayClusterFiles(job);
    if (x && s->resource_usage) detailSection(s);
    // Comes last because it runs over several blocks, one for each node, after the single-value
    // lines are done.
    if (s->step_type == 1 || s->step_type == 2) nodeSection(s, source);
}
