// The flat records zvq prints from: one job record holding its step records, each step its
// machines, adapter requirements, limits, usage and nodes, each node its machines and tasks, each
// task its instances. Made from a job of the answer and freed before the next job is made.
#ifndef ZV_COMMANDS_ZVQRECORDS_H
#define ZV_COMMANDS_ZVQRECORDS_H

#include <string>

class AdapterReq;
class Job;
class Node;
class Rusage;
class Step;
class StepVars;
class Task;
class TaskInstance;
class ZvAdapter;
class ZvAdapterUsage;
class ZvMachine;
template <class T>
class Vector;
class string;

struct _zvq_job;
struct _zvq_step;
struct _zvq_node;
struct _zvq_task;

// The two usage blocks: user and system time, then fourteen counters (maxrss ... nivcsw).
struct rusage64 {
    int utime_sec = 0, utime_usec = 0, stime_sec = 0, stime_usec = 0;
    long long counters[14] = {};
};

struct _zvq_adapter {
    ZvAdapter *adapter_obj = nullptr;
    ZvAdapterUsage *usage_obj = nullptr;
    char *usage_name = nullptr;
    char *sharing = nullptr;
    int windows = 0;
    char *interface_address = nullptr, *interface_name = nullptr, *network_type = nullptr;
    char *mode = nullptr;
    int usage_window = -1;
    char *usage_text = nullptr;
    long long usage_memory = 0;
    int exclusive = 0;  // the adapter is used exclusively
    int ip = 1;         // the use is in IP mode
    int rcxt_blocks = 0;
};

struct _zvq_task_cpu {
    char *cpus = nullptr;
};

struct _zvq_mach {
    char *name = nullptr;
    char *state_name = nullptr;
    int adapter_count = 0;
    _zvq_adapter **adapters = nullptr;
    int cpu_count = 0;
    _zvq_task_cpu **cpus = nullptr;
};

struct _zvq_adapter_req {
    char *name = nullptr;
    char *comm = nullptr;
    int subsystem = 0, sharing = 0, comm_level = 0, instances = 0, memory_per_instance = 0;
    AdapterReq *req_obj = nullptr;
};

struct _zvq_usage {
    char *running_host = nullptr;
    double speed = 0;
    rusage64 starter, step;
};

// Hard then soft: CPU, data, core, file, resident set, stack, step CPU, wall clock.
struct _zvq_limits {
    long long cpu_hard = -1, cpu_soft = -1, data_hard = -1, data_soft = -1, core_hard = -1, core_soft = -1;
    long long file_hard = -1, file_soft = -1, rss_hard = -1, rss_soft = -1, stack_hard = -1, stack_soft = -1;
    long long step_cpu_hard = -1, step_cpu_soft = -1, wall_hard = -1, wall_soft = -1;
    int ckpt_hard = -1, ckpt_soft = -1;
};

struct _zvq_task_inst {
    int inst_no = 0;
    char *state_name = nullptr;
    _zvq_mach *mach = nullptr;
    int adapter_count = 0;
    int cpu_count = 0;
    _zvq_adapter **adapters = nullptr;
    _zvq_task_cpu **cpus = nullptr;
    _zvq_task *task = nullptr;
};

struct _zvq_task {
    char *name = nullptr;
    int task_kind = 0;
    char *executable = nullptr, *exec_args = nullptr;
    char *resources = nullptr;
    int inst_count = 0;
    _zvq_task_inst **insts = nullptr;
    _zvq_node *node = nullptr;
    Task *task_obj = nullptr;
};

struct _zvq_node {
    char *name = nullptr;
    int min_nodes = 0, max_nodes = 0;
    char *requirements = nullptr, *preferences = nullptr;
    int mach_count = 0;
    _zvq_mach **machs = nullptr;
    int task_count = 0;
    _zvq_task **tasks = nullptr;
    _zvq_step *step = nullptr;
    Node *node_obj = nullptr;
    char *resources = nullptr;
};

struct _zvq_nqs {
    int flag = 0;
    char *submit_queue = nullptr, *query_queues = nullptr, *third = nullptr;
};

struct _zvq_step {
    int job_no = 0;
    int step_no = 0;
    char *host = nullptr;  // the host part of the job id
    char *step_name = nullptr;
    int step_type = 0;
    int job_kind = 0;
    long long dispatch_time = 0;
    long long completion_date = 0;
    int completion_code = 0;
    int status_flags = 0;
    int negotiator_flags = 0;
    int state = 0;
    int user_priority = 0;
    int system_priority = 0;
    int class_sysprio = 0, group_sysprio = 0, user_sysprio = 0;
    int q_sysprio = 0, prev_q_sysprio = 0;
    int mach_count = 0;
    _zvq_mach **machs = nullptr;  // the running-on host first
    _zvq_nqs *nqs = nullptr;
    int node_usage = 0;
    char *dependency = nullptr;
    char *task_geometry = nullptr;
    _zvq_usage *resource_usage = nullptr;
    int bulk_xfer = 0;
    int adapter_req_count = 0;
    _zvq_adapter_req **adapter_reqs = nullptr;
    char *account = nullptr;
    char *blocking = nullptr;
    _zvq_limits *limits = nullptr;
    int checkpoint = 0;
    char *class_name = nullptr;
    char *comment = nullptr;
    char *env = nullptr;
    char *err = nullptr, *in = nullptr, *out = nullptr;
    long long image_size = 0;  // kilobytes
    char *iwd = nullptr;
    char *shell = nullptr;
    char *zv_group = nullptr;
    int notification = 0;
    char *notify_user = nullptr;
    int restart = 0;
    long long hold_until = 0;
    int us_windows = 0;
    int node_count = 0;
    _zvq_node **nodes = nullptr;
    _zvq_job *job = nullptr;
    Step *step_obj = nullptr;
    int ckpt_start_time = 0, good_ckpt_time = 0, ckpt_elapse_time = 0, fail_ckpt_time = 0,
        ckpt_accum_time = 0;
    int restart_same_nodes = 0, restart_from_ckpt = 0;
    char *ckpt_dir = nullptr, *ckpt_file = nullptr, *ckpt_exec_dir = nullptr;
    char *reservation_id = nullptr, *requested_res_id = nullptr;
    int exec_factor = 0;
    int large_page = 0;
    int preemptable = 0;
    const Vector<string> *preempt_wait_list = nullptr;
    int preempt_wait_count = 0;
    const Vector<string> *rejections = nullptr;  // "machine\treason" per machine that refused the step
    double cpu_seconds = -1;  // user plus system time of the step's usage; -1 none recorded
    std::string status_text;
};

struct _zvq_job {
    int version = 10;
    int job_no = 0;
    char *job_name = nullptr;
    char *schedd_host = nullptr;
    char *submit_host = nullptr;
    long long queue_date = 0;
    int job_type_flags = 1;
    char *owner = nullptr;
    char *group = nullptr;
    char *dce_principal = nullptr;
    int step_count = 0;
    _zvq_step **steps = nullptr;  // step_count entries and a null
    Job *job_obj = nullptr;
    char *scheduling_cluster = nullptr, *submitting_cluster = nullptr, *sending_cluster = nullptr,
         *requested_cluster = nullptr;
    char *schedd_history = nullptr, *outbound_schedds = nullptr;
    char *submitting_user = nullptr;
    int job_queue_key = 0;
};

// Status bits of a step record.
enum {
    ZVQ_USER_HOLD = 0x4,
    ZVQ_SYSTEM_HOLD = 0x8,
    ZVQ_CKPT_NO = 0x80,
    ZVQ_CKPT_YES = 0x100,
    ZVQ_CKPT_INTERVAL = 0x200,
    ZVQ_RESTART_NO = 0x100000,
    ZVQ_RESTART = 0x200000,
    ZVQ_CHECKPOINTING = 0x400000,
    ZVQ_INTERACTIVE = 0x8000,
    ZVQ_NOT_SHARED = 0x80000,
    ZVQ_SLICE_NOT_SHARED = 0x2000000,
    ZVQ_MOVEJOB_HOLD = 0x4000000,
};

// Bits of negotiator_flags: why the central manager holds the step back.
enum {
    ZVQ_NEG_SCHEDD_DOWN = 0x1,
    ZVQ_NEG_MAX_QUEUED = 0x2,
    ZVQ_NEG_DEPENDENCY = 0x4,
    ZVQ_NEG_CLASS_MAX = 0x8,
    ZVQ_NEG_MAX_SCHEDULED = 0x10,
    ZVQ_NEG_USER_MAX = 0x20,
    ZVQ_NEG_GROUP_MAX = 0x40,
    ZVQ_NEG_PREEMPT_WAIT = 0x100,
};

// Set when DCE security is in use; this command never sets it.
extern int DCE_is_inuse;

_zvq_job *Create_ZVQ_JOB(Job *job);
_zvq_step *Create_ZVQ_STEP(Step *step, _zvq_job *job);
_zvq_node *Create_ZVQ_NODE(Node *node, _zvq_step *step, Step *s);
_zvq_task *Create_ZVQ_TASK(Task *task, _zvq_node *node);
_zvq_task_inst *Create_ZVQ_TASK_INST(TaskInstance *inst, _zvq_task *task);
_zvq_mach *Create_ZVQ_MACH(const char *name, Step *step, Node *node);
_zvq_adapter *Create_ZVQ_ADAPTER(ZvAdapter *adapter, ZvAdapterUsage *usage);
_zvq_adapter_req *Create_ZVQ_ADAPTER_REQ(AdapterReq *req);
_zvq_usage *Create_ZVQ_USAGE(Step *step);
_zvq_task_cpu *Create_ZVQ_TASK_CPU(const char *cpus);
_zvq_limits *Create_ZVQ_LIMITS(StepVars *vars);
void Update_ZVQ_STEP(_zvq_step *step);

void Free_ZVQ_JOB(_zvq_job *job);
void Free_ZVQ_STEP(_zvq_step *step);
void Free_ZVQ_NODE(_zvq_node *node);
void Free_ZVQ_TASK(_zvq_task *task);
void Free_ZVQ_TASK_INST(_zvq_task_inst *inst);
void Free_ZVQ_MACH(_zvq_mach *mach);
void Free_ZVQ_ADAPTER(_zvq_adapter *adapter);
void Free_ZVQ_ADAPTER_REQ(_zvq_adapter_req *req);
void Free_ZVQ_USAGE(_zvq_usage *usage);
void Free_ZVQ_TASK_CPU(_zvq_task_cpu *cpu);

// Node records in the order of their nodes' initiator counts, more first (-1, 0 or 1).
int Comp_ZVQ_NODE(_zvq_node **a, _zvq_node **b);

// The status bits of a step from its flag word, kind and type.
int ZVQ_StatusFlags(unsigned int step_flags, int job_kind, int step_type, bool checkpointing);
// The negotiator bits of a step from its flag word and its preempt wait count.
int ZVQ_NegotiatorFlags(unsigned int step_flags, int preempt_wait_count);

#endif
