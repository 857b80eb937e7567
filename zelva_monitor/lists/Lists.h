// The jobs and machines panes' records, lines, sorts and selections.
#ifndef ZV_XZELVA_LISTS_H
#define ZV_XZELVA_LISTS_H

#include <functional>
#include <string>
#include <vector>

// One job step as the jobs pane shows it; every text is the record's own.
struct Proc {
    int version = 0;
    int job_number = 0, step_number = 0;
    std::string host, owner;
    long submit_time = 0, dispatch_time = 0, step_start_time = 0, completion_time = 0, hold_until_time = 0;
    int state = 0, completion_code = 0;
    unsigned step_flags = 0;
    int user_priority = 0, dispatch_sequence = 0;
    long long image_size_value = 0;
    std::string submit_host, job_name, step_name, group, class_name;
    bool has_ckpt_limits = false;
    int ckpt_hard = 0, ckpt_soft = 0;
    int number = 0;  // checkpointing now
    bool has_account = false;
    std::string account_no, unix_group;
    int task_count = 0, node_count = 0;
    bool has_running_machine = false;
    std::string running_machine;
    std::string ckpt_file, job_type_text, reservation_id;
    int checkpointable = 0;
    std::string requested_cluster, submitting_user, scheduling_cluster, submitting_cluster, schedd_hosts,
        outbound_schedds;
};

struct StatusLine {
    std::string name;
    int cpus = 0;
    std::string schedd_state;
    int schedd_avail = 0, schedd_running = 0, schedd_queued = 0, startd_running = 0, machine_priority = 0;
    std::string startd_state;
    int startd_avail = 0;
    double load_average = 0;
    int keyboard_idle = 0;
    std::string arch, opsys;
    int run_policy_max = -1, nfw_count = -1;
    long long free_disk = 0, memory = 0, swap = 0;
    int custom_metric = 0;
    std::string cluster;
    // Made for a configured machine that did not answer (shown only under filters 1 and 8).
    bool dummy = false;
};

struct QuParmsRec {
    int kind = 1;
    std::vector<std::string> users, hosts;
    struct Id {
        int job, step;
        std::string host;
    };
    std::vector<Id> procs;
};

extern std::vector<Proc *> cmd_ProcList;
extern std::vector<std::string> cmd_ProcStrings;
extern int cmd_Nprocs;
extern std::vector<StatusLine *> cmd_WholeStatusList, cmd_StatusList;
extern std::vector<std::string> cmd_StatusStrings, cmd_MachineNames;
extern int cmd_Nmachines, cmd_NallMachines;
extern int JobSelectionParameters, HostSelectionParameters;
extern std::string JobUserSelectionString, JobHostSelectionString, JobGroupSelectionString,
    JobIdSelectionString, HostOpsysString, HostArchString;
extern std::string JobGroupCompareString;
extern QuParmsRec QuParms;
extern std::vector<std::string> QuParms_procstring;
extern int job_sort_keys[2], machine_sort_keys[2];

// Jobs.
int cmd_get_proc_from_obj(void *job, void *step, Proc *record);
void cmd_free_qproc(Proc *record);
void cmdJobList();
// How often the job list was asked of the daemons (each cmdJobList).
extern int job_list_queries;
std::string format_proc_gui(const Proc *record);
// Whether each pane's lines are the last answer's: false while they are an earlier list kept
// because the last query failed or its answer was not yet whole.
extern bool job_list_current, machine_list_current;
// Whether a query's answer is not the whole current list (the manager has just started).
bool answer_not_current(void *q, int err);
// The daemon's host as a failure line names it, with its cluster; for a copy serving another
// cluster, that cluster.
std::string failed_where(const std::string &host);
void cmdResortJobList(int primary, int secondary);
bool job_comparator_exists(int key);

// Machines.
int cmd_get_statusline_from_obj(void *machine, StatusLine *line);
StatusLine *dummy_status_line(const char *name);
// The run policy's starter limit, free disk, memory, swap and custom value of a machine object.
void xze_get_machine(void *machine, StatusLine *line);
std::string format_status_gui(const StatusLine *line);
void cmdStatusList();
void cmdResortMachineList(int primary, int secondary);
bool machine_passes_filter(const StatusLine &l, int filter);
void cmdHostGM();

// Query parameters.
int cmdParseQueryParms(const char *text);
int regmatch(const char *string, const char *pattern);
int regcheck(const char *pattern);
std::string convert_stepname(const char *ids);
void cmdShowQueryParms();
std::vector<std::string> mkargv(const char *text);
std::string cmdGetGroupDefault(const char *user);
// The filter in force before the last choice; a filter prompt's Cancel goes back to it.
extern int JobPreviousSelection, HostPreviousSelection;
// Classes of the selected machines: kind 's' those not drained, 't' the drained ones.
int cmdClassSelection(char kind, std::vector<std::string> &list);
int xze_GetClasses(void *machine, const char *name, char kind, std::vector<std::string> &list);

// The processor-module options of the builder's shown step, as a restored job command file gives
// them: memory 0 required, 1 preferred, 2 none; adapter 3 to 5 likewise; allocation 6 distribute,
// 7 accumulate; -1 while not given.
struct McmOptions {
    int mcm_memory = -1, mcm_sni = -1, mcm_allocation = -1;
};
extern McmOptions cmd_ShownStepMcm;
void cmdSetMcm(int value);

// Refresh. One asked for while a query waits runs once that query has its answer.
void JobRefreshNow();
void HostRefreshNow();
// Both lists as one refresh: a central manager that did not answer the first is not asked again
// by the second, so the window waits for it once.
void RefreshAllNow();
void set_job_timer(int seconds);
void set_machine_timer(int seconds);
void start_refresh_timers();

// Around one of the interface's own queries: the served cluster in the environment (the road the
// library's queries take to another cluster) and a busy cursor on the open windows, both taken
// back at the end. The interface's own environment never names the cluster.
class QueryWait {
public:
    QueryWait();
    ~QueryWait();
    QueryWait(const QueryWait &) = delete;
    QueryWait &operator=(const QueryWait &) = delete;
    static bool busy();  // whether a query is under way (the cursor shows it)
    // Whether a query's answer is being waited for off the window's thread right now.
    static bool waiting();
    // The err of a query asked while another waits: it is not asked (and is said so).
    static const int UNDER_WAY = -20;

private:
    bool had_ = false;
    std::string old_;
    bool set_ = false;
};

// zv_get_objs for the interface: the request runs on a thread of its own while the window's thread
// goes on taking its events (it repaints, menus open, clicks are taken), and the caller goes on
// with the answer as before. One asked while another waits is refused (err UNDER_WAY, said): the
// callers that a click reaches owe themselves instead (owe_action).
void *gui_get_objs(void *q, int daemon, char *host, int *count, int *err);

// What is asked while a query waits is owed: each once, in the order asked, run once that query
// has its answer. False when no query waits (the caller goes on at once). A refresh of both lists
// covers either one.
enum OwedRefresh { OWED_JOBS, OWED_HOSTS, OWED_ALL };
bool owe_refresh(OwedRefresh which);
// An action of a click that queries (name as its entry says it): the messages say it follows.
bool owe_action(const std::string &name, std::function<void()> run);

#endif
