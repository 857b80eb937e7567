/*
 * Turns a live Job and the steps, nodes, tasks and machines under it into a tree of plain records,
 * and releases that tree again. Create_ZVQ_JOB drives the build: it calls Create_ZVQ_STEP for each
 * step, which builds nodes, then tasks, then task instances, while Update_ZVQ_STEP totals adapter
 * windows once a step is complete. Texts are copied into the records, but the pointers to model
 * objects and a few step fields are borrowed, so the model must outlive the tree. Free_ZVQ_JOB
 * walks the same tree downwards. Strings and pointer arrays come from the malloc family and
 * records from new, and each must be released the matching way.
 */
#include "common/ZvqRecords.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "log/dprintf.h"
#include "model/job/AdapterReq.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvMachine.h"
#include "util/zvformat.h"
#include "util/zvlimit.h"
#include "util/zvtext.h"

int DCE_is_inuse = 0;

namespace {

// Null stays null, so an absent text remains distinct from an empty one. The copy belongs to the
// record it is stored in and is released with free.
char *dup(const char *s) {
    if (!s) return nullptr;
    char *p = strdup(s);
    if (!p) OutOfMemory();
    return p;
}
char *dup(const string &s) { return dup(s.c_str()); }
// Null for an empty text: the listings print the two alike, the analysis tests presence.
char *dupNonEmpty(const string &s) { return s.empty() ? nullptr : dup(s); }

// T is default-initialized, so fields start with whatever initializers the type itself declares.
// The creators depend on that: they increment counts without setting them first, and the Free
// functions pass pointers to free that some creators leave unset.
template <class T>
T *make() {
    T *p = new (std::nothrow) T;
    if (!p) OutOfMemory();
    return p;
}

// A zeroed array of n pointers and a terminator; null for n of 0 or less.
template <class T>
T **array(int n) {
    // A null result doubles as the sign that there is nothing to fill, which callers test before
    // walking a list. The extra slot stays null because calloc clears it, so n of 3 gives four
    // slots with the last one null.
    if (n <= 0) return nullptr;
    T **a = static_cast<T **>(calloc(static_cast<size_t>(n) + 1, sizeof(T *)));
    if (!a) OutOfMemory();
    return a;
}

// A null result is treated as exhausted memory, not as an empty list. Free_ZVQ_STEP releases the
// text with free.
char *joined(const Vector<string> &v) {
    char *p = VectorStringToChar3(&v, 1, 0);
    if (!p) OutOfMemory();
    return p;
}

// A missing source leaves out untouched, so the record keeps its initial values.
void copyRusage(rusage64 &out, const Rusage *r) {
    if (!r) return;
    out.utime_sec = r->ru_utime_sec;
    out.utime_usec = r->ru_utime_usec;
    out.stime_sec = r->ru_stime_sec;
    out.stime_usec = r->ru_stime_usec;
    for (int i = 0; i < 14; i++) out.counters[i] = r->counters[i];
}

// Saturates instead of wrapping: 2 gives 2097152, while 8796093022208, which is 2 to the 43rd,
// would reach 2 to the 63rd and gives the largest long long instead.
long long megabytesToBytes(long long mb) {
    long long b;
    return __builtin_mul_overflow(mb, 1024LL * 1024LL, &b) ? 0x7fffffffffffffffLL : b;
}

// Each requirement "name(amount)" once, in order.
std::string resourceText(const Vector<string> &names, const Vector<long long> &amounts, bool abbreviate) {
    // Duplicates are judged on the finished text, not on the name. Names A, A, B with amounts 1,
    // 1, 2 give "A(1) B(2)", but A with amounts 1 and 2 keeps both entries.
    std::vector<std::string> seen;
    for (int i = 0; i < names.size(); i++) {
        // The two lists may differ in length; a name without a matching amount is shown with 0.
        long long amount = i < amounts.size() ? amounts[i] : 0;
        std::string text = names[i].c_str();
        text += "(";
        if (abbreviate && (stricmp(names[i].c_str(), "ConsumableMemory") == 0 ||
                           stricmp(names[i].c_str(), "ConsumableVirtualMemory") == 0)) {
            // Memory amounts are kept in megabytes.
            string a;
            text += AbbreviatedByteFormat2(a, megabytesToBytes(amount)).c_str();
        } else {
            text += std::to_string(amount);
        }
        text += ")";
        bool found = false;
        for (const std::string &s : seen) found = found || s == text;
        if (!found) seen.push_back(text);
    }
    std::string out;
    // The separator goes in front of each entry except the first, so no blank trails and an empty
    // list gives an empty text.
    for (const std::string &s : seen) out += (out.empty() ? "" : " ") + s;
    return out;
}

}  // namespace

// Packs the step's state into one word from independent groups of bits; a job kind or step type
// outside the known values adds nothing. For step_flags 0x12, job_kind 0 and step_type 1 the
// result is 0x4000, 0x800 and the user, system and movejob hold bits.
int ZVQ_StatusFlags(unsigned int step_flags, int job_kind, int step_type, bool checkpointing) {
    int f = 0;
    f |= job_kind == 0 ? 0x4000 : job_kind == 1 ? ZVQ_INTERACTIVE : 0;
    static const int type_bits[] = {0x400, 0x800, 0x1000, 0x2000};
    if (step_type >= 0 && step_type < 4) f |= type_bits[step_type];
    unsigned int low = step_flags & 0xff;
    if (low & 0x10) f |= ZVQ_USER_HOLD;
    // Bit 0x2 raises two results, the system hold here and the movejob hold below, whereas 0x8
    // raises just the system hold.
    if (low & (0x2 | 0x8)) f |= ZVQ_SYSTEM_HOLD;
    if (low & 0x2) f |= ZVQ_MOVEJOB_HOLD;
    if (checkpointing) f |= ZVQ_CHECKPOINTING;
    return f;
}

// Several reasons can hold a step back at once, so all matching bits are combined instead of
// stopping at the first.
int ZVQ_NegotiatorFlags(unsigned int step_flags, int preempt_wait_count) {
    struct Map {
        unsigned int step_bit;
        int bit;
    };
    static const Map map[] = {{Step::SCHEDD_DOWN, ZVQ_NEG_SCHEDD_DOWN},
                              {Step::MAX_QUEUED_STEP, ZVQ_NEG_MAX_QUEUED},
                              {Step::DEPENDENT_STEP, ZVQ_NEG_DEPENDENCY},
                              {Step::CLASS_MAXJOBS, ZVQ_NEG_CLASS_MAX},
                              {Step::MAX_STEPS_SCHEDULED, ZVQ_NEG_MAX_SCHEDULED},
                              {Step::USER_MAXJOBS, ZVQ_NEG_USER_MAX},
                              {Step::GROUP_MAXJOBS, ZVQ_NEG_GROUP_MAX}};
    int f = 0;
    for (const Map &m : map)
        if (step_flags & m.step_bit) f |= m.bit;
    // Preemption waiting has no entry in the table; it is derived from the length of the step's
    // wait list.
    if (preempt_wait_count > 0) f |= ZVQ_NEG_PREEMPT_WAIT;
    return f;
}

// The usage may be null: the name is then "?", the window -1 and the amounts 0, and ip counts as
// true. The adapter itself is required, and without it no record is made. Both model pointers are
// kept without taking ownership.
_zvq_adapter *Create_ZVQ_ADAPTER(ZvAdapter *adapter, ZvAdapterUsage *usage) {
    if (!adapter) return nullptr;
    _zvq_adapter *a = make<_zvq_adapter>();
    a->adapter_obj = adapter;
    a->usage_obj = usage;
    a->usage_name = dup(usage ? usage->adapterName().c_str() : "?");
    a->exclusive = adapter->exclusive() != 0;
    a->sharing = dup(a->exclusive ? "Not Shared" : "Shared");
    a->interface_address = dup(adapter->interfaceAddress());
    a->interface_name = dup(adapter->interfaceName());
    a->network_type = dup(adapter->networkType());
    a->ip = !usage || usage->ipMode() != 0;
    a->mode = dup("IP");
    // A negative window means none is held, which is the test Update_ZVQ_STEP applies when it
    // counts windows.
    a->usage_window = usage ? usage->window() : -1;
    a->usage_text = dup(usage ? usage->protocol().c_str() : "");
    // Clearing the top bit keeps the unsigned amount from turning negative when it is stored as a
    // signed value.
    a->usage_memory = usage ? static_cast<long long>(usage->memory() & 0x7fffffffffffffffULL) : 0;
    a->rcxt_blocks = usage ? usage->rcxtBlocks() : 0;
    return a;
}

// An adapter use known by its text alone (a task instance's record).
static _zvq_adapter *adapterFromText(const string &text) {
    // There is no model object behind this record, so the object pointers, addresses and
    // usage_window keep their initial values. The initial usage_window decides whether
    // Update_ZVQ_STEP counts such an adapter.
    _zvq_adapter *a = make<_zvq_adapter>();
    a->usage_name = dup(text);
    a->sharing = dup("Shared");
    a->mode = dup("IP");
    a->usage_text = dup("");
    return a;
}

// An empty text still yields a record; just a null pointer yields none.
_zvq_task_cpu *Create_ZVQ_TASK_CPU(const char *cpus) {
    if (!cpus) return nullptr;
    _zvq_task_cpu *c = make<_zvq_task_cpu>();
    c->cpus = dup(cpus);
    return c;
}

// Both step and node are optional sources of detail: the step supplies the machine's state and the
// node its adapter and cpu usage. With both null the record carries the name alone, which is how
// the step's own machine list and the task instances use it.
_zvq_mach *Create_ZVQ_MACH(const char *name, Step *step, Node *node) {
    if (!name) return nullptr;
    _zvq_mach *m = make<_zvq_mach>();
    m->name = dup(name);
    if (step) {
        if (Status *st = step->getStatus(string(name))) m->state_name = dup(st->stateName());
    }
    NodeMachineUsage *u = node ? node->findMachine(string(name)) : nullptr;
    if (u) {
        // Adapter objects take precedence; the text list is consulted if there are none, so the
        // same use is not listed twice.
        int n = u->adapterCount();
        if (n > 0) {
            m->adapters = array<_zvq_adapter>(n);
            // A null adapter is skipped and the count advances on success, which keeps the array
            // free of gaps. It may then hold fewer entries than the n slots reserved.
            for (int i = 0; i < n; i++)
                if (_zvq_adapter *a = Create_ZVQ_ADAPTER(u->adapterAt(i), u->adapterUsageAt(i)))
                    m->adapters[m->adapter_count++] = a;
        } else if (u->adapter_usages.size() > 0) {
            m->adapters = array<_zvq_adapter>(u->adapter_usages.size());
            for (int i = 0; i < u->adapter_usages.size(); i++)
                m->adapters[m->adapter_count++] = adapterFromText(u->adapter_usages[i]);
        }
        if (u->cpu_usages.size() > 0) {
            m->cpus = array<_zvq_task_cpu>(u->cpu_usages.size());
            // The temporary string lives until the end of the statement, and Create_ZVQ_TASK_CPU
            // copies it before then.
            for (int i = 0; i < u->cpu_usages.size(); i++)
                m->cpus[m->cpu_count++] = Create_ZVQ_TASK_CPU(std::to_string(u->cpu_usages[i]).c_str());
        }
    }
    return m;
}

_zvq_adapter_req *Create_ZVQ_ADAPTER_REQ(AdapterReq *req) {
    if (!req) return nullptr;
    _zvq_adapter_req *r = make<_zvq_adapter_req>();
    r->name = dup(req->name);
    r->comm = dup(req->protocol);
    r->subsystem = req->subsystem;
    r->sharing = req->sharing;
    r->comm_level = req->comm_level;
    r->instances = req->instances;
    r->memory_per_instance = req->rcxt_blocks;
    // Borrowed from the step; Free_ZVQ_ADAPTER_REQ leaves it alone.
    r->req_obj = req;
    return r;
}

// Returns null unless the step has at least one machine status, so callers must expect steps
// without usage, for instance before any machine is assigned.
_zvq_usage *Create_ZVQ_USAGE(Step *step) {
    if (!step || !step->machines || step->machines.count() < 1) return nullptr;
    UiLink<Status> *c = nullptr;
    Status *first = step->machines->first(c);
    if (!first) return nullptr;
    _zvq_usage *u = make<_zvq_usage>();
    // The first status in the list stands for the running host. If it has no machine object, the
    // name recorded in the status is used and the speed is 0.
    ZvMachine *m = first->machine();
    u->running_host = dup(m ? m->name() : first->machine_name);
    u->speed = m ? m->machine_speed() : 0;
    copyRusage(u->starter, step->starter_rusage);
    copyRusage(u->step, step->step_rusage);
    return u;
}

_zvq_limits *Create_ZVQ_LIMITS(StepVars *vars) {
    if (!vars) return nullptr;
    _zvq_limits *l = make<_zvq_limits>();
    struct Pair {
        int resource;
        long long *hard, *soft;
    };
    // Each row ties a resource code to the two fields it fills, so a further 64-bit limit needs
    // one more row. The pointers lead into the new record and are used just within this call.
    const Pair pairs[] = {{ZvLimit::CPU, &l->cpu_hard, &l->cpu_soft},
                          {ZvLimit::DATA, &l->data_hard, &l->data_soft},
                          {ZvLimit::CORE, &l->core_hard, &l->core_soft},
                          {ZvLimit::FILE_SIZE, &l->file_hard, &l->file_soft},
                          {ZvLimit::RSS, &l->rss_hard, &l->rss_soft},
                          {ZvLimit::STACK, &l->stack_hard, &l->stack_soft},
                          {ZvLimit::STEP_CPU, &l->step_cpu_hard, &l->step_cpu_soft}};
    if (vars->limits) {
        UiLink<ZvLimit> *c = nullptr;
        // Resources missing from the list leave their fields at the initial values, and if one
        // appears twice the later entry wins. Soft limits go through the adjust helpers together
        // with their hard limit.
        for (ZvLimit *z = vars->limits->first(c); z; z = vars->limits->next(c)) {
            for (const Pair &p : pairs)
                if (p.resource == z->resource) {
                    *p.hard = z->hard;
                    *p.soft = AdjustSoftLimit64(z->hard, z->soft);
                }
            // Kept out of the table because these two fields are 32 bits wide: both values are
            // narrowed first, and the soft one is adjusted after that.
            if (z->resource == ZvLimit::CKPT_TIME) {
                l->ckpt_hard = i64toi32(z->hard);
                l->ckpt_soft = AdjustSoftLimit32(i64toi32(z->hard), i64toi32(z->soft));
            }
        }
    }
    // The wall clock limits are held directly in the step variables, so they are set even when
    // there is no limit list.
    l->wall_hard = vars->wallClockLimit;
    l->wall_soft = AdjustSoftLimit64(vars->wallClockLimit, vars->wallClockSoftLimit);
    return l;
}

// The task argument is stored as a back pointer and is not owned; the task frees its instances,
// not the reverse.
_zvq_task_inst *Create_ZVQ_TASK_INST(TaskInstance *inst, _zvq_task *task) {
    if (!inst) return nullptr;
    _zvq_task_inst *r = make<_zvq_task_inst>();
    r->inst_no = inst->index;
    r->state_name = dup(TaskInstance::stateName(inst->state_code));
    // Name only: with no step or node passed, this machine record has no state, adapters or cpus.
    if (!inst->machine_name.empty()) r->mach = Create_ZVQ_MACH(inst->machine_name.c_str(), nullptr, nullptr);
    if (inst->adapter_usages.size() > 0) {
        r->adapters = array<_zvq_adapter>(inst->adapter_usages.size());
        for (int i = 0; i < inst->adapter_usages.size(); i++)
            r->adapters[r->adapter_count++] = adapterFromText(inst->adapter_usages[i]);
    }
    // One cpu entry is made in every case, so readers can use cpus[0] without testing the count.
    // Without a cpu_usage its text is empty.
    r->cpu_count = 1;
    r->cpus = array<_zvq_task_cpu>(1);
    const string cpus = inst->cpu_usage ? static_cast<string>(inst->cpu_usage->cpuBArray()) : string();
    r->cpus[0] = Create_ZVQ_TASK_CPU(cpus.c_str());
    r->task = task;
    return r;
}

// The executable and its arguments come from the task variables and stay unset if the task has
// none.
_zvq_task *Create_ZVQ_TASK(Task *task, _zvq_node *node) {
    if (!task) return nullptr;
    _zvq_task *t = make<_zvq_task>();
    t->name = dup(task->name);
    t->task_kind = task->parallelType;
    if (TaskVars *v = task->taskVars()) {
        t->executable = dup(v->executable);
        t->exec_args = dup(v->execArgs);
    }
    // Memory amounts are abbreviated for tasks, while Create_ZVQ_NODE asks for the plain megabyte
    // numbers.
    t->resources = dup(resourceText(task->resource_names, task->resource_amounts, true).c_str());
    int n = task->instances ? task->instances.count() : 0;
    t->insts = array<_zvq_task_inst>(n);
    // The array was sized from the count taken beforehand, so the loop also stops at n and cannot
    // write past it. The node, machine, step and requirement loops follow the same pattern.
    if (t->insts) {
        UiLink<TaskInstance> *c = nullptr;
        for (TaskInstance *i = task->instances->first(c); i && t->inst_count < n;
             i = task->instances->next(c))
            if (_zvq_task_inst *r = Create_ZVQ_TASK_INST(i, t)) t->insts[t->inst_count++] = r;
    }
    t->node = node;
    t->task_obj = task;
    return t;
}

// The model step s is passed on so that each machine's state can be looked up in it, while the
// record step serves just as the back pointer.
_zvq_node *Create_ZVQ_NODE(Node *node, _zvq_step *step, Step *s) {
    if (!node) return nullptr;
    _zvq_node *n = make<_zvq_node>();
    n->name = dup(node->name);
    n->min_nodes = node->minInstances;
    n->max_nodes = node->maxInstances;
    n->requirements = dup(node->requirements);
    n->preferences = dup(node->preferences);
    // One machine record is made for each usage entry, and passing the node lets Create_ZVQ_MACH
    // find the adapters and cpus by machine name.
    int mc = node->machine_usages ? node->machine_usages.count() : 0;
    n->machs = array<_zvq_mach>(mc);
    if (n->machs) {
        UiLink<NodeMachineUsage> *c = nullptr;
        for (NodeMachineUsage *u = node->machine_usages->first(c); u && n->mach_count < mc;
             u = node->machine_usages->next(c))
            if (_zvq_mach *m = Create_ZVQ_MACH(u->machine_name.c_str(), s, node))
                n->machs[n->mach_count++] = m;
    }
    int tc = node->tasks ? node->tasks->count() : 0;
    n->tasks = array<_zvq_task>(tc);
    if (n->tasks) {
        UiLink<Task> *c = nullptr;
        for (Task *t = node->tasks->first(c); t && n->task_count < tc; t = node->tasks->next(c))
            if (_zvq_task *r = Create_ZVQ_TASK(t, n)) n->tasks[n->task_count++] = r;
    }
    n->step = step;
    n->node_obj = node;
    n->resources = dup(resourceText(node->resource_names, node->resource_amounts, false).c_str());
    return n;
}

// Needs r->job_no and r->job_obj to be set already, which is why Create_ZVQ_JOB fills them before
// its step loop. A null job_obj is tolerated: the host is then empty and the job kind 0.
_zvq_step *Create_ZVQ_STEP(Step *s, _zvq_job *r) {
    if (!s || !r) return nullptr;
    Job *job = r->job_obj;
    _zvq_step *st = make<_zvq_step>();
    st->job_no = r->job_no;
    st->step_no = s->step_no;
    {
        // The job id (host.job) cut at its last dot is the host of every step.
        std::string id = job ? job->id().c_str() : "";
        // An id of "a.b.12" gives host "a.b"; an id without a dot is kept whole.
        size_t dot = id.rfind('.');
        st->host = dup((dot == std::string::npos ? id : id.substr(0, dot)).c_str());
    }
    st->step_name = dup(s->name);
    st->step_type = s->step_mode;
    st->job_kind = job ? job->job_type : 0;
    st->dispatch_time = s->dispatch_time;
    st->completion_date = s->completion_date;
    st->completion_code = s->completion_code;
    st->state = s->state_code;
    st->user_priority = s->user_priority;
    st->system_priority = s->sysprio;
    st->class_sysprio = s->class_sysprio;
    st->group_sysprio = s->group_sysprio;
    st->user_sysprio = s->user_sysprio;
    st->q_sysprio = s->q_sysprio;
    st->prev_q_sysprio = s->prev_q_sysprio;
    int n = s->machines ? s->machines.count() : 0;
    // These records carry machine names without state or usage; the detailed ones hang below each
    // node.
    st->machs = array<_zvq_mach>(n);
    if (st->machs) {
        // The statuses in list order; a machine this process has no record of keeps its name.
        UiLink<Status> *mc = nullptr;
        for (Status *ms = s->machines->first(mc); ms && st->mach_count < n; ms = s->machines->next(mc)) {
            const string &name = ms->machine() ? ms->machine()->name() : ms->machine_name;
            if (_zvq_mach *m = Create_ZVQ_MACH(name.c_str(), nullptr, nullptr))
                st->machs[st->mach_count++] = m;
        }
    }
    st->node_usage = s->node_usage;
    st->dependency = dup(s->dependency);
    st->task_geometry = dup(s->task_geometry);
    st->resource_usage = Create_ZVQ_USAGE(s);
    // Without a step rusage, cpu_seconds keeps its initial value. With one, user and system time
    // are added as doubles: 3 s and 500000 us plus 1 s and 700000 us give 4 + 1.2 = 5.2.
    if (st->resource_usage && s->step_rusage) {
        const rusage64 &u = st->resource_usage->step;
        st->cpu_seconds = static_cast<double>(u.utime_sec) + u.stime_sec +
                          (static_cast<double>(u.utime_usec) + u.stime_usec) / 1e6;
    }
    st->bulk_xfer = (s->flags() & Step::BULKXFER) ? 1 : 0;
    int ar = s->adapter_requirements ? s->adapter_requirements.count() : 0;
    st->adapter_reqs = array<_zvq_adapter_req>(ar);
    if (st->adapter_reqs) {
        UiLink<AdapterReq> *c = nullptr;
        for (AdapterReq *a = s->adapter_requirements->first(c); a && st->adapter_req_count < ar;
             a = s->adapter_requirements->next(c))
            if (_zvq_adapter_req *q = Create_ZVQ_ADAPTER_REQ(a))
                st->adapter_reqs[st->adapter_req_count++] = q;
    }
    st->ckpt_start_time = s->ckptStartTime;
    st->reservation_id = dupNonEmpty(s->reservation_id);
    st->requested_res_id = dupNonEmpty(s->requested_reservation_id);
    st->exec_factor = s->execution_factor;
    st->preemptable = s->preemptable;
    // Both this list and the rejections below are pointers into the step itself, so they are not
    // freed with the record and become invalid once the step goes away.
    st->preempt_wait_list = &s->preempt_wait_list.get();
    st->preempt_wait_count = s->preempt_wait_list.size();
    st->rejections = &s->rejections.get();
    JobStep *js = dynamic_cast<JobStep *>(s);
    // The fields inside come from the step variables, which are reached through JobStep. For
    // another kind of step, or one without variables, they all keep their initial values, so later
    // code must accept null texts and null limits.
    if (StepVars *v = js ? js->stepVars() : nullptr) {
        st->account = dup(v->account);
        // Two codes have fixed words; with any other value the number in blocking_factor is shown,
        // so a factor of 4 becomes "4".
        if (v->blocking == 0)
            st->blocking = dup("UNSPECIFIED");
        else if (v->blocking == 1)
            st->blocking = dup("UNLIMITED");
        else
            st->blocking = dup(std::to_string(v->blocking_factor).c_str());
        st->limits = Create_ZVQ_LIMITS(v);
        st->checkpoint = v->checkpoint;
        st->class_name = dup(v->class_name);
        st->comment = dup(v->comment);
        st->env = joined(v->env);
        st->err = dup(v->err);
        // A negative size is reported as 0.
        st->image_size = v->image_size < 0 ? 0 : v->image_size;
        st->iwd = dup(v->iwd);
        st->shell = dup(v->shell);
        st->zv_group = dup(v->zv_group);
        st->notification = v->notification;
        st->in = dup(v->in);
        st->out = dup(v->out);
        st->notify_user = dup(v->notify_user);
        st->restart = v->restart() ? 1 : 0;
        st->restart_same_nodes = v->restart_on_same_nodes() ? 1 : 0;
        st->restart_from_ckpt = v->restart_from_ckpt() ? 1 : 0;
        st->hold_until = v->startdate;
        st->large_page = v->large_page;
        std::string dir = v->ckpt_dir.c_str();
        // Drops one trailing slash, so "/a/b/" becomes "/a/b". The length test keeps the root
        // directory "/" from becoming empty.
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        st->ckpt_dir = dup(dir.c_str());
        st->ckpt_file = dup(v->ckpt_file);
        st->ckpt_exec_dir = dup(v->ckpt_execute_dir);
    }
    int nc = s->nodes ? s->nodes->count() : 0;
    st->nodes = array<_zvq_node>(nc);
    if (st->nodes) {
        UiLink<Node> *c = nullptr;
        for (Node *node = s->nodes->first(c); node && st->node_count < nc; node = s->nodes->next(c))
            if (_zvq_node *r2 = Create_ZVQ_NODE(node, st, s)) st->nodes[st->node_count++] = r2;
    }
    // Has to follow the step variables block, because the checkpoint and restart bits added next
    // read fields that block fills.
    st->status_flags = ZVQ_StatusFlags(s->flags(), st->job_kind, s->step_mode, s->checkpointing != 0);
    if (st->checkpoint == StepVars::CHECKPOINT_NO) st->status_flags |= ZVQ_CKPT_NO;
    if (st->checkpoint == StepVars::CHECKPOINT_YES) st->status_flags |= ZVQ_CKPT_YES;
    if (st->checkpoint == StepVars::CHECKPOINT_INTERVAL) st->status_flags |= ZVQ_CKPT_INTERVAL;
    st->status_flags |= st->restart ? ZVQ_RESTART : ZVQ_RESTART_NO;
    static const int usage_bits[] = {0x10000, 0x20000, 0x40000, ZVQ_NOT_SHARED, ZVQ_SLICE_NOT_SHARED};
    // node_usage is used as an index into the table, so the range test must stay in step with the
    // table's five entries.
    if (st->node_usage >= 0 && st->node_usage <= 4) st->status_flags |= usage_bits[st->node_usage];
    st->negotiator_flags = ZVQ_NegotiatorFlags(s->flags(), st->preempt_wait_count);
    st->job = r;
    st->step_obj = s;
    // Points into the step's own message text instead of a copy. Changing those messages can
    // invalidate it, and Free_ZVQ_STEP must not free it.
    st->status_text = s->negotiator_messages.c_str();
    return st;
}

// Sorts in descending order, with the signature of a comparator over an array of node pointers:
// nodes with 4 and 2 initiators compare as -1, which puts the 4 first. A null entry or one without
// a model node counts as 0 and so falls behind nodes with a positive count.
int Comp_ZVQ_NODE(_zvq_node **a, _zvq_node **b) {
    int x = *a && (*a)->node_obj ? (*a)->node_obj->initiatorCount(0) : 0;
    int y = *b && (*b)->node_obj ? (*b)->node_obj->initiatorCount(0) : 0;
    return x > y ? -1 : x < y ? 1 : 0;
}

// Recounts from zero, so repeated calls do not add up. The adapters counted are those of the task
// instances; the ones listed under the machines are left out. The node tree must be complete
// beforehand.
void Update_ZVQ_STEP(_zvq_step *st) {
    if (!st) return;
    int windows = 0;
    for (int n = 0; n < st->node_count; n++) {
        _zvq_node *node = st->nodes[n];
        for (int t = 0; node && t < node->task_count; t++) {
            _zvq_task *task = node->tasks[t];
            for (int i = 0; task && i < task->inst_count; i++) {
                _zvq_task_inst *inst = task->insts[i];
                for (int a = 0; inst && a < inst->adapter_count; a++)
                    if (inst->adapters[a] && inst->adapters[a]->usage_window >= 0) windows++;
            }
        }
    }
    st->us_windows = windows;
}

// The job must not be null, as it is read at once. Credential and cluster details are optional and
// their texts stay unset when absent.
_zvq_job *Create_ZVQ_JOB(Job *job) {
    _zvq_job *r = make<_zvq_job>();
    r->job_no = job->job_no;
    r->job_name = dup(job->name);
    r->schedd_host = dup(job->schedd_host);
    r->submit_host = dup(job->submit_host);
    r->queue_date = job->queue_date;
    r->job_queue_key = job->jobqueue_key;
    if (job->credential) {
        r->owner = dup(job->credential->uname);
        r->group = dup(job->credential->gname);
    }
    if (ClusterInfo *ci = job->cluster_info) {
        r->scheduling_cluster = dup(ci->scheduling_cluster);
        r->submitting_cluster = dup(ci->submitting_cluster);
        r->sending_cluster = dup(ci->sending_cluster);
        r->requested_cluster = dup(ci->targetCluster());
        r->submitting_user = dup(ci->submitting_user);
        // These texts are handed over to the record, and Free_ZVQ_JOB releases them with free.
        r->schedd_history = VectorStringToChar4(ci->schedd_history, " ", 2048);
        r->outbound_schedds = VectorStringToChar4(ci->outbound_schedds, " ", 2048);
    }
    r->job_obj = job;
    int count = job->stepCount();
    r->steps = array<_zvq_step>(count);
    UiLink<Step> *cur = nullptr;
    int i = 0;
    // Steps are stored by position, so the entry index matches the order in the job's list. Both
    // the list's end and the reserved count stop the loop.
    for (Step *s = job->getFirstStep(cur); s && i < count; s = job->getNextStep(cur), i++) {
        r->steps[i] = Create_ZVQ_STEP(s, r);
        if (!r->steps[i] && Cmd_Debug)
            dprintfx(D_ALWAYS | D_NOHEADER, 0, "Warning: Cannot process step number %d of Job %s\n", i,
                     r->job_name ? r->job_name : "");
        Update_ZVQ_STEP(r->steps[i]);
    }
    // Set to the number of steps actually visited, which is lower than stepCount() if the list
    // ends early; Free_ZVQ_JOB relies on it.
    r->step_count = i;
    // The first step with a type from 1 to 3 decides for the whole job: types 0, 2, 1 give 1 << 2,
    // which is 4. If no step qualifies, the field keeps its initial value.
    for (int k = 0; k < r->step_count; k++)
        if (r->steps[k] && r->steps[k]->step_type >= 1 && r->steps[k]->step_type <= 3) {
            r->job_type_flags = 1 << r->steps[k]->step_type;
            break;
        }
    return r;
}

void Free_ZVQ_TASK_CPU(_zvq_task_cpu *c) {
    if (!c) return;
    free(c->cpus);
    delete c;
}

// Releases the copied texts and the record but not adapter_obj or usage_obj, which belong to the
// model. Texts that adapterFromText left unset must be null here, which free accepts.
void Free_ZVQ_ADAPTER(_zvq_adapter *a) {
    if (!a) return;
    for (char *p : {a->usage_name, a->sharing, a->interface_address, a->interface_name, a->network_type,
                    a->mode, a->usage_text})
        free(p);
    delete a;
}

// The counts cover the filled slots, so each element is freed first and the pointer array after
// it.
void Free_ZVQ_MACH(_zvq_mach *m) {
    if (!m) return;
    free(m->name);
    free(m->state_name);
    for (int i = 0; i < m->adapter_count; i++) Free_ZVQ_ADAPTER(m->adapters[i]);
    free(m->adapters);
    for (int i = 0; i < m->cpu_count; i++) Free_ZVQ_TASK_CPU(m->cpus[i]);
    free(m->cpus);
    delete m;
}

void Free_ZVQ_ADAPTER_REQ(_zvq_adapter_req *r) {
    if (!r) return;
    free(r->name);
    free(r->comm);
    delete r;
}

void Free_ZVQ_USAGE(_zvq_usage *u) {
    if (!u) return;
    free(u->running_host);
    delete u;
}

void Free_ZVQ_TASK_INST(_zvq_task_inst *i) {
    if (!i) return;
    free(i->state_name);
    Free_ZVQ_MACH(i->mach);
    for (int k = 0; k < i->adapter_count; k++) Free_ZVQ_ADAPTER(i->adapters[k]);
    free(i->adapters);
    // The count alone does not prove that the array exists, so a null cpus is tolerated for each
    // entry.
    for (int k = 0; k < i->cpu_count; k++) Free_ZVQ_TASK_CPU(i->cpus ? i->cpus[k] : nullptr);
    free(i->cpus);
    delete i;
}

void Free_ZVQ_TASK(_zvq_task *t) {
    if (!t) return;
    free(t->name);
    free(t->executable);
    free(t->exec_args);
    free(t->resources);
    for (int k = 0; k < t->inst_count; k++) Free_ZVQ_TASK_INST(t->insts[k]);
    free(t->insts);
    delete t;
}

// The back pointer to the step and the model node are left alone. This is safe to call while the
// step is being freed, since neither is followed.
void Free_ZVQ_NODE(_zvq_node *n) {
    if (!n) return;
    free(n->name);
    free(n->requirements);
    free(n->preferences);
    free(n->resources);
    for (int k = 0; k < n->mach_count; k++) Free_ZVQ_MACH(n->machs[k]);
    free(n->machs);
    for (int k = 0; k < n->task_count; k++) Free_ZVQ_TASK(n->tasks[k]);
    free(n->tasks);
    delete n;
}

// Each text added to Create_ZVQ_STEP as a copy needs an entry in this list. The borrowed fields,
// namely status_text, preempt_wait_list, rejections, job and step_obj, must stay out of it.
void Free_ZVQ_STEP(_zvq_step *st) {
    if (!st) return;
    for (char *p : {st->host,
                    st->step_name,
                    st->dependency,
                    st->task_geometry,
                    st->account,
                    st->blocking,
                    st->class_name,
                    st->comment,
                    st->env,
                    st->err,
                    st->in,
                    st->out,
                    st->iwd,
                    st->shell,
                    st->zv_group,
                    st->notify_user,
                    st->ckpt_dir,
                    st->ckpt_file,
                    st->ckpt_exec_dir,
                    st->reservation_id,
                    st->requested_res_id})
        free(p);
    for (int m = 0; m < st->mach_count; m++) Free_ZVQ_MACH(st->machs[m]);
    free(st->machs);
    // Create_ZVQ_STEP does not set nqs. Code that attaches one hands over ownership, and must
    // allocate the three texts with malloc and the record with new.
    if (st->nqs) {
        free(st->nqs->submit_queue);
        free(st->nqs->query_queues);
        free(st->nqs->third);
        delete st->nqs;
    }
    Free_ZVQ_USAGE(st->resource_usage);
    for (int k = 0; k < st->adapter_req_count; k++) Free_ZVQ_ADAPTER_REQ(st->adapter_reqs[k]);
    free(st->adapter_reqs);
    // The creator puts just numbers into the limits record, so it needs no Free function of its
    // own, and deleting null does nothing.
    delete st->limits;
    for (int k = 0; k < st->node_count; k++) Free_ZVQ_NODE(st->nodes[k]);
    free(st->nodes);
    delete st;
}

// Frees the whole tree, so pointers to any step, node or task record below it become invalid. The
// Job behind job_obj remains with its owner.
void Free_ZVQ_JOB(_zvq_job *r) {
    if (!r) return;
    for (int i = 0; r->steps && i < r->step_count; i++) Free_ZVQ_STEP(r->steps[i]);
    free(r->steps);
    for (char *p : {r->job_name, r->schedd_host, r->submit_host, r->owner, r->group, r->dce_principal,
                    r->scheduling_cluster, r->submitting_cluster, r->sending_cluster, r->requested_cluster,
                    r->schedd_history, r->outbound_schedds, r->submitting_user})
        free(p);
    delete r;
}
