/*
 * Writes a job as flat text, one labelled value a line, each part framed by a banner before and
 * after it. print_job sets the output file that every helper writes to, prints the job's own
 * fields, credential, environments and step list, and then goes down through each step to its
 * adapters, variables, nodes and tasks. Because that file is shared state, one dump has to end
 * before another starts. Addresses are printed along with the values, so a part named in one
 * section can be found again in another.
 */
#include "common/JobPrinter.h"

#include <ctime>
#include <string>
#include <vector>

#include "log/Printer.h"
#include "model/job/AdapterReq.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "model/job/StepList.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"

namespace {

// Set anew by each print_job and left as it was when the dump ends, so a helper called outside
// print_job would write to the last file used.
FILE *g_out = stdout;

// "Class::attribute" padded to 26 characters, then ":".
std::string label(const char *cls, const char *attr) {
    // "Job::number" has 11 characters and gets 15 spaces, which puts the colon in column 27. A
    // longer label is not cut; its colon moves to the right.
    std::string l = std::string(cls) + "::" + attr;
    if (l.size() < 26) l.append(26 - l.size(), ' ');
    return l + ":";
}
void line(const char *cls, const char *attr, const std::string &value) {
    fprintf(g_out, "%s%s\n", label(cls, attr).c_str(), value.c_str());
}
// For labels that do not fit the pattern: the text is taken as it stands, with its own padding and
// colon.
void raw(const char *lbl, const std::string &value) { fprintf(g_out, "%s%s\n", lbl, value.c_str()); }
std::string num(long long v) { return std::to_string(v); }
// The space after TRUE makes both words five characters wide.
std::string flag(bool b) { return b ? "TRUE " : "FALSE"; }
std::string addr(const void *p) {
    // %p writes a null pointer differently from one C library to another; here it is always 0.
    if (!p) return "0";
    char b[32];
    snprintf(b, sizeof b, "%p", p);
    return b;
}
// Local time, as in "Thu Jan 01 00:00:00 1970" for 0 where the zone is UTC: 0 is not treated as
// unset. A time that cannot be converted gives an empty value.
std::string when(long long t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tmv;
    char b[64];
    if (!localtime_r(&tt, &tmv) || !strftime(b, sizeof b, "%a %b %d %H:%M:%S %Y", &tmv)) return "";
    return b;
}
// The position in the table is the value, so n must be the table's length and the order must not
// change. A value outside it prints as a number: 7 against a table of four gives "7".
std::string named(const char *const *table, int n, int v) {
    return v >= 0 && v < n ? table[v] : std::to_string(v);
}
void banner(const char *name) {
    // "print_job" makes 21 characters here, is filled with spaces to 28 and then with dashes to
    // 38. "print_credential" reaches 28 by itself and gets no spaces.
    std::string b = std::string("---------- ") + name + " ";
    while (b.size() < 28) b += ' ';
    while (b.size() < 38) b += '-';
    fprintf(g_out, "%s\n", b.c_str());
}

void print_credential(Credential *c) {
    banner("print_credential");
    line("Credential", "", addr(c));
    // A job without a credential still gets the address line, as 0, and the two fixed lines below.
    if (c) {
        line("Credential", "uname", c->uname.c_str());
        line("Credential", "uid", num(c->uid));
        line("Credential", "gname", c->gname.c_str());
        line("Credential", "gid", num(c->gid));
    }
    // Fixed text, not read from the credential.
    line("Credential", "afsToken", "0");
    line("Credential", "dce_env", "0");
    banner("print_credential");
}

// The environment of each step index, as the parser left it: 0 for a step without one.
void print_environment(Job *j) {
    fprintf(g_out, "---------- print_environment ---------\n");
    // Collected in a first walk and printed by index in a second loop, so the number of lines
    // follows stepCount even if the walk finds fewer steps.
    std::vector<const void *> envs;
    UiLink<Step> *sc = nullptr;
    for (Step *s = j->getFirstStep(sc); s; s = j->getNextStep(sc)) {
        JobStep *js = dynamic_cast<JobStep *>(s);
        StepVars *sv = js ? js->stepVars() : nullptr;
        // The address of env is never null while sv exists, so the size decides. A null is pushed
        // for a step without variables too, which keeps the index in line with the step.
        envs.push_back(sv && sv->env.size() > 0 ? static_cast<const void *>(&sv->env) : nullptr);
    }
    for (int i = 0; i < j->stepCount(); i++)
        line("Job", "Environment", addr(i < static_cast<int>(envs.size()) ? envs[i] : nullptr));
    fprintf(g_out, "---------- print_environment ---------\n");
}

void print_steplist(StepList *l) {
    banner("print_steplist");
    line("StepList", "", addr(l));
    if (l) {
        line("StepList", "stepCount", num(l->stepCount()));
        line("StepList", "isIndependent(T)", flag(l->isIndependent()));
        line("StepList", "isSequential(F) ", flag(l->isSequential()));
        // The cursor holds the place between first and next; each walk needs one of its own, since
        // walks can be nested.
        UiLink<Step> *cur = nullptr;
        // The same address heads the step's own section, which links this list to the details
        // further down.
        for (Step *s = l->first(cur); s; s = l->next(cur)) line("StepList", "jobstep", addr(s));
    }
    banner("print_steplist");
}

void print_adapter(AdapterReq *a) {
    static const char *const sharing[] = {"SHARED", "STEP_SHARED", "NOT_SHARED"};
    static const char *const subsystem[] = {"IP", "US"};
    static const char *const level[] = {"LOW", "AVERAGE", "HIGH"};
    banner("print_adapter");
    line("AdapterReq", "", addr(a));
    line("AdapterReq", "name", a->name.c_str());
    line("AdapterReq", "comm", a->protocol.c_str());
    // The sharing value is told twice, by name and as three flags. 1 gives STEP_SHARED with only
    // isSTEP_SHARED true; a value outside the table prints as a number with all three false.
    line("AdapterReq", "sharing", named(sharing, 3, a->sharing));
    line("AdapterReq", "isSHARED", flag(a->sharing == 0));
    line("AdapterReq", "isSTEP_SHARED", flag(a->sharing == 1));
    line("AdapterReq", "isNOT_SHARED", flag(a->sharing == 2));
    line("AdapterReq", "subsystem", named(subsystem, 2, a->subsystem));
    line("AdapterReq", "isIP", flag(a->subsystem == 0));
    // Spelled out because flag would add a space after TRUE.
    line("AdapterReq", "isUS", a->subsystem == 1 ? "TRUE" : "FALSE");
    line("AdapterReq", "comm_level", named(level, 3, a->comm_level));
    line("AdapterReq", "instances", num(a->instances));
    banner("print_adapter");
}

void limitLine(const char *lbl, StepVars *sv, int resource) {
    ZvLimit *l = sv->limit(resource);
    // A limit that is not there prints as -1 for both: "S = -1  H = -1". The label already ends in
    // "S = ", so the soft value completes it.
    long long soft = l ? l->soft : -1, hard = l ? l->hard : -1;
    fprintf(g_out, "%s%lld  H = %lld\n", lbl, soft, hard);
}

void print_stepvars(StepVars *sv) {
    static const char *const ckpt[] = {"USER_INITIATED", "SYSTEM_INITIATED", "CHECKPOINT_NO",
                                       "CHECKPOINT_YES", "CHECKPOINT_REF",   "CHECKPOINT_INTERVAL"};
    static const char *const hold[] = {"NO_HOLD", "USER_HOLD", "SYSTEM_HOLD", "USERSYS_HOLD", "REF_HOLD"};
    static const char *const notify[] = {"NOTIFY_ALWAYS", "NOTIFY_ERROR",    "NOTIFY_START",
                                         "NOTIFY_NEVER",  "NOTIFY_COMPLETE", "NOTIFY_REF"};
    banner("print_stepvars");
    line("StepVars", "", addr(sv));
    // print_step passes null for a step that is no JobStep or has no variables; only the address
    // line, as 0, then stands between the banners.
    if (sv) {
        line("StepVars", "disk", num(sv->disk));
        line("StepVars", "imageSize", num(sv->image_size));
        line("StepVars", "userPriority", num(sv->userPriority));
        line("StepVars", "account", sv->account.c_str());
        line("StepVars", "comment", sv->comment.c_str());
        line("StepVars", "group", sv->zv_group.c_str());
        line("StepVars", "jobClass", sv->class_name.c_str());
        line("StepVars", "shell", sv->shell.c_str());
        line("StepVars", "initialDir", sv->iwd.c_str());
        line("StepVars", "inputFile", sv->in.c_str());
        line("StepVars", "outputFile", sv->out.c_str());
        line("StepVars", "errorFile", sv->err.c_str());
        raw("Stepvars::startdate       :", when(sv->startdate));
        line("StepVars", "checkpoint", named(ckpt, 6, sv->checkpoint));
        line("StepVars", "ckptDir", sv->ckpt_dir.c_str());
        line("StepVars", "ckptExecuteDir", sv->ckpt_execute_dir.c_str());
        // Only 1 and 2 have a name; any other value reads NOT_SET, so a new source would need its
        // own case here.
        line("StepVars", "ckptExecDirSrc",
             sv->ckpt_exec_dir_src == 1   ? "FROM_CONFIG"
             : sv->ckpt_exec_dir_src == 2 ? "FROM_JOB"
                                          : "NOT_SET");
        line("StepVars", "ckptFile", sv->ckpt_file.c_str());
        // The three restart lines each test one bit of sv_flags. A value of 0x6 prints TRUE for
        // restart_from_ckpt and restart, and FALSE for restart_on_same_nodes. These two labels are
        // longer than 26 characters, so the colon follows at once.
        raw("StepVars::restart_from_ckpt:", flag(sv->sv_flags & 0x4));
        raw("StepVars::restart_on_same_nodes:", flag(sv->sv_flags & 0x10));
        line("StepVars", "hold", named(hold, 5, sv->hold));
        line("StepVars", "notification", named(notify, 6, sv->notification));
        line("StepVars", "notifyUser", sv->notify_user.c_str());
        line("StepVars", "restart", flag(sv->sv_flags & 0x2));
        limitLine("StepVars::ckptTimeLimit   : S = ", sv, ZvLimit::CKPT_TIME);
        // Printed in table order. The labels are padded by hand to the width label uses, so a new
        // row has to keep its colon in column 27.
        static const struct {
            const char *lbl;
            int res;
        } limits[] = {{"StepVars::coreLimit       : S = ", ZvLimit::CORE},
                      {"StepVars::cpuLimit        : S = ", ZvLimit::CPU},
                      {"StepVars::dataLimit       : S = ", ZvLimit::DATA},
                      {"StepVars::fileLimit       : S = ", ZvLimit::FILE_SIZE},
                      {"StepVars::rssLimit        : S = ", ZvLimit::RSS},
                      {"StepVars::stackLimit      : S = ", ZvLimit::STACK},
                      {"StepVars::stepCpuLimit    : S = ", ZvLimit::STEP_CPU}};
        for (const auto &l : limits) limitLine(l.lbl, sv, l.res);
        limitLine("StepVars::wallClockLimit  : S = ", sv, ZvLimit::WALL_CLOCK);
        line("StepVars", "machine_order", sv->machine_order ? "CPUS " : "MACHPRIO");
        // The factor is shown only when blocking is neither 0 nor 1: blocking 2 with a factor of 4
        // prints 4.
        line("StepVars", "blocking",
             sv->blocking == 0   ? std::string("UNSPECIFIED")
             : sv->blocking == 1 ? std::string("UNLIMITED")
                                 : num(sv->blocking_factor));
        banner("print_envref");
        // This line gives the address of env even when it is empty; the next gives 0 in that case,
        // as print_environment does.
        line("StepVars", "EnvRef", addr(&sv->env));
        line("EnvRef", "Vector<string>", addr(sv->env.size() > 0 ? &sv->env : nullptr));
        // Each entry follows its prefix directly, without padding, as in "EnvRef::HOME=/u/ann".
        for (int i = 0; i < sv->env.size(); i++) raw("EnvRef::", sv->env[i].c_str());
        banner("print_envref");
    }
    banner("print_stepvars");
}

// The task itself must not be null, but its variables may be: then only their address line is
// printed between the inner banners.
void print_task(Task *t) {
    static const char *const ptype[] = {"UNSPECIFIED", "MASTER", "PARALLEL"};
    banner("print_task");
    line("Task", "", addr(t));
    // 1 is also the position of MASTER in ptype, so the two lines agree as long as the table keeps
    // its order.
    line("Task", "isMaster", flag(t->parallelType == 1));
    line("Task", "parallelType", named(ptype, 3, t->parallelType));
    line("Task", "numTasks", num(t->num_tasks));
    TaskVars *tv = t->taskVars();
    banner("print_taskvars");
    line("TaskVars", "", addr(tv));
    if (tv) {
        line("TaskVars", "executable", tv->executable.c_str());
        line("TaskVars", "execArgs", tv->execArgs.c_str());
        line("TaskVars", "execBase", tv->execBase.c_str());
        line("TaskVars", "execPath", tv->execPath.c_str());
        line("TaskVars", "taskExec..", tv->taskExec.c_str());
        line("TaskVars", "taskExecArgs", tv->taskExecArgs.c_str());
        line("TaskVars", "taskExecBase", tv->taskExecBase.c_str());
        line("TaskVars", "taskExecPath", tv->taskExecPath.c_str());
        line("TaskVars", "execSize", num(tv->execSize));
    }
    banner("print_taskvars");
    banner("print_task");
}

void print_node(Node *n) {
    banner("print_node");
    line("Node", "", addr(n));
    line("Node", "name", n->name.c_str());
    line("Node", "minInstances", num(n->minInstances));
    line("Node", "maxInstances", num(n->maxInstances));
    line("Node", "preferences", n->preferences.c_str());
    line("Node", "requirements", n->requirements.c_str());
    line("Node", "taskCount", num(n->taskCount()));
    UiLink<Task> *cur = nullptr;
    // n->tasks is touched only after a first task was found, so a node without tasks ends the loop
    // before next is called.
    for (Task *t = n->getFirstTask(cur); t; t = n->tasks->next(cur)) print_task(t);
    banner("print_node");
}

void print_step(Step *s) {
    static const char *const mode[] = {"SERIAL", "PARALLEL", "PVM", "NQS"};
    static const char *const sharing[] = {"SHARED", "SHARED_STEP", "NOT_SHARED_STEP", "NOT_SHARED",
                                          "SLICE_NOT_SHARED"};
    // The index is the bit number. SUSTAINING_JOBSTEP stands at 13, which is the 0x2000 tested by
    // the sustainingJobstep line, so inserting or dropping an entry would misname every bit after
    // it. The null at 5 holds the place of a bit without a name.
    static const char *const flags[32] = {"STEP_REJECTED",
                                          "MOVE_JOB_HOLD",
                                          "ORDERED",
                                          "SYSTEM_HOLD",
                                          "USER_HOLD",
                                          nullptr,
                                          "CPU_LIMIT_USER",
                                          "CORE_LIMIT_USER",
                                          "DATA_LIMIT_USER",
                                          "FILE_LIMIT_USER",
                                          "RSS_LIMIT_USER",
                                          "STACK_LIMIT_USER",
                                          "BULKXFER",
                                          "SUSTAINING_JOBSTEP",
                                          "JOB_PARALLEL",
                                          "JOB_PVM3",
                                          "IMMEDIATE",
                                          "NO_ALLOCATE",
                                          "INTERACTIVE",
                                          "API_ACTIVE",
                                          "API_SYNC_START",
                                          "SYSPRIO_FIXED",
                                          "JOB_USER_EXITS_OK_OLD",
                                          "CREDENTIALS_CAPTURED_OLD",
                                          "NODE_USAGE_SHARED",
                                          "SCHEDD_DOWN",
                                          "CLASS_MAXJOBS",
                                          "USER_MAXJOBS",
                                          "GROUP_MAXJOBS",
                                          "MAX_QUEUED_STEP",
                                          "DEPENDENT_STEP",
                                          "MAX_STEPS_SCHEDULED"};
    banner("print_step");
    // A step of another kind gives null here and is still printed, without its variables.
    JobStep *js = dynamic_cast<JobStep *>(s);
    StepVars *sv = js ? js->stepVars() : nullptr;
    line("Step", "", addr(s));
    line("Step", "name", s->name.c_str());
    line("Step", "number", num(s->step_no));
    line("Step", "mode", named(mode, 4, s->step_mode));
    line("Step", "isSerial", flag(s->step_mode == 0));
    line("Step", "isParallel", flag(s->step_mode == 1));
    line("Step", "sustainingJobstep", flag(s->flags() & 0x2000));
    line("Step", "isPVM", flag(s->step_mode == 2));
    line("Step", "isNQS", flag(s->step_mode == 3));
    line("Step", "dependency", s->dependency.c_str());
    line("Step", "prio - JCL", num(s->user_priority));
    line("Step", "userSysprio", num(s->user_sysprio));
    line("Step", "groupSysprio", num(s->group_sysprio));
    line("Step", "classSysprio", num(s->class_sysprio));
    line("Step", "sysprio", num(s->sysprio));
    line("Step", "tracker", s->tracker.c_str());
    line("Step", "trackerArgs", s->trackerArgs.c_str());
    line("Step", "umask", s->umask.c_str());
    // This table has five values and an order of its own; it is not the sharing table of
    // print_adapter, where 2 means NOT_SHARED.
    line("Step", "sharing", named(sharing, 5, s->node_usage));
    line("Step", "isShared", flag(s->node_usage == 0));
    line("Step", "isSharedStep", flag(s->node_usage == 1));
    line("Step", "isNotSharedStep", flag(s->node_usage == 2));
    line("Step", "isNotShared", flag(s->node_usage == 3));
    line("Step", "isSliceNotShared", flag(s->node_usage == 4));
    fprintf(g_out, "\n");
    // One line for each bit set, lowest first: 0x2010 prints USER_HOLD and then
    // SUSTAINING_JOBSTEP. A set bit without a name is passed over, and with no bit set just the
    // two blank lines remain.
    for (int b = 0; b < 32; b++)
        if ((s->flags() >> b) & 1u)
            if (flags[b]) fprintf(g_out, "%s%s\n", label("Step", "flags()").c_str(), flags[b]);
    fprintf(g_out, "\n");
    if (s->adapter_requirements) {
        UiLink<AdapterReq> *ac = nullptr;
        for (AdapterReq *a = s->adapter_requirements->first(ac); a; a = s->adapter_requirements->next(ac))
            print_adapter(a);
    }
    print_stepvars(sv);
    // A step may have no node list at all; it counts as 0 nodes.
    int nodes = s->nodes ? s->nodes->count() : 0;
    line("Step", "nodeCount", num(nodes));
    UiLink<Node> *nc = nullptr;
    // The list is used directly only to go on from a node already found.
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) print_node(n);
    banner("print_step");
}

}  // namespace

void print_job(Job *j, FILE *out) {
    // Has to come before the first banner, since no helper is told the file.
    g_out = out;
    // Opens the catalog for messages sent through the default printer, if there is one. The dump
    // itself goes straight to the file and does not need it.
    if (Printer *p = Printer::defPrinter()) p->catalog("zelva.cat", "zvparse");
    banner("print_job");
    line("Job", "", addr(j));
    line("Job", "number", num(j->job_no));
    line("Job", "name()", j->name.c_str());
    line("Job", "scheddHost", j->schedd_host.c_str());
    line("Job", "submitHost", j->submit_host.c_str());
    raw(label("Job", "queued").c_str(), when(j->queue_date));
    raw(label("Job", "completed").c_str(), when(j->completed));
    line("Job", "isBatch", flag(j->isBatch()));
    line("Job", "isInteractive", flag(j->isInteractive()));
    print_credential(j->credential);
    print_environment(j);
    print_steplist(j->steps);
    line("Job", "stepCount", num(j->stepCount()));
    UiLink<Step> *cur = nullptr;
    // A second walk over the steps, apart from the one in print_environment, with its own cursor.
    for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur)) print_step(s);
    banner("print_job");
    // Brings the whole dump out before anything else is written to the same place. The file is not
    // closed and stays the caller's.
    fflush(out);
}
