// The job builder: its step records, their setters, the writer of the job command file, the reader
// that fills the records back and the step operations. Nothing here needs the window: what the
// window shows is put in and read out by BuilderWindow.cpp.
#ifndef ZV_XZELVA_BUILDER_H
#define ZV_XZELVA_BUILDER_H

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "ReqExpr.h"

// One protocol's network statement.
struct NetSetting {
    std::string protocol, network_type, adapter_usage, comm_mode, comm_level, instances;
};

// One step of the job being built. An empty text is a field not set.
struct BldProc {
    int notification = 0;
    int user_priority = -1;
    std::string executable, arguments, environment, input, output, error, initialdir;
    std::string requirements, preferences, submit_host, notify_user, job_name;
    std::string step_name, dependency, shell, group, class_name, comment;
    int number = 0;
    std::string account_no;
    int min_processors = -1, max_processors = -1;
    std::string parallel_path;
    std::vector<char> geometry_ids;
    std::string ckpt_dir, ckpt_file, restart_from_ckpt, restart_on_same_nodes;
    int large_page = 0;
    std::string rset;
    int mcm_allocation = -1, mcm_memory = -1, mcm_sni = -1;
    std::string ckpt_execute_dir;
    std::string req_arch, req_opsys, req_disk, req_memory, req_large_memory, req_total_memory, req_machine,
        req_feature, req_pool, req_version, req_connectivity, req_other;
    std::string prf_arch, prf_opsys, prf_disk, prf_memory, prf_large_memory, prf_total_memory, prf_machine,
        prf_feature, prf_pool, prf_version, prf_connectivity, prf_other;
    std::string start_date, start_time, hold, restart;
    int checkpoint = 0;
    std::string cpu_limit, file_limit, stack_limit, rss_limit, data_limit, core_limit, job_cpu_limit,
        wall_clock_limit;
    std::string job_type;
    int job_type_code = 0;
    std::string node_usage;
    int min_nodes = -1, max_nodes = -1;
    std::string tasks_per_node, total_tasks, task_geometry;
    int blocking_kind = 0;
    std::string blocking;
    int node_model = 0;
    NetSetting net_mpi, net_komi, net_pvm;
    int mpi_komi = 0;
    std::string consumable_resources, ckpt_time_limit, image_size, bulkxfer, env_copy, cluster_list;
    std::vector<std::string> cluster_output_files, cluster_input_files;
    std::vector<std::string> script;  // lines with their line ends
    BldProc *next = nullptr, *previous = nullptr;
};

// Every field of a record as "name=value" lines, the links left out: what tests compare.
std::string bld_proc_fields(const BldProc &p);

extern BldProc *First_Proc, *BuilderProcs;
extern int Step_Num, Total_Num_Steps;
extern int found_errors, found_adapter, conv_adapter, conv_tfs_user;
extern int saw_XEMSG089, saw_XEMSG181, saw_XEMSG182, saw_XEMSG192, saw_XEMSG103, saw_XINFO125;
extern int cmd_Pending_Submits;
extern std::string keep_fileid;
extern Widget job_build_window;
// Every dialog text the builder showed, in order (tests read it).
extern std::vector<std::string> bld_dialogs;
// The architecture and operating system a node reports (ARCH and OPSYS, else the system's), the
// defaults of a step's requirements so that a built job's default requirements hold there.
void bld_platform(std::string &arch, std::string &opsys);

// Records and the step list.
void Init_Proc(BldProc *p);
void freeProc(BldProc *p);
BldProc *create_next_proc(BldProc *p);
void fresh_procs();  // the job becomes one empty step
void bld_ensure_first();

// Setters (the step on show; the job name and cluster list on the first step).
void set_string(std::string &field, const char *value);
int bld_atoix(const char *text);
void cmdSetSubmitHost(const char *), cmdSetExecutable(const char *), cmdSetParameters(const char *),
    cmdSetStdin(const char *), cmdSetStdout(const char *), cmdSetStderr(const char *),
    cmdSetNotifyUser(const char *), cmdSetStartDate(const char *), cmdSetStartTime(const char *),
    cmdSetClass(const char *), cmdSetHold(const char *), cmdSetAccountNo(const char *),
    cmdSetEnvironment(const char *), cmdSetShell(const char *), cmdSetGroup(const char *),
    cmdSetStepName(const char *), cmdSetDependency(const char *), cmdSetComment(const char *),
    cmdSetResources(const char *), cmdSetCpuLimit(const char *), cmdSetFileLimit(const char *),
    cmdSetCoreLimit(const char *), cmdSetRssLimit(const char *), cmdSetDataLimit(const char *),
    cmdSetStackLimit(const char *), cmdSetJobCPULimit(const char *), cmdSetWallClockLimit(const char *),
    cmdSetParPath(const char *), cmdSetCkptExecDir(const char *), cmdSetCkptLimit(const char *),
    cmdSetMPINetType(const char *), cmdSetKOMINetType(const char *), cmdSetPVMNetType(const char *);
void cmdSetReqArchitecture(const char *), cmdSetReqOpSys(const char *), cmdSetReqDisk(const char *),
    cmdSetReqMemory(const char *), cmdSetReqLargeMemory(const char *), cmdSetReqTotalMemory(const char *),
    cmdSetReqMachine(const char *), cmdSetReqFeature(const char *), cmdSetReqPool(const char *),
    cmdSetReqZV_Version(const char *), cmdSetReqConnectivity(const char *);
void cmdSetPrfArchitecture(const char *), cmdSetPrfOpSys(const char *), cmdSetPrfDisk(const char *),
    cmdSetPrfMemory(const char *), cmdSetPrfLargeMemory(const char *), cmdSetPrfTotalMemory(const char *),
    cmdSetPrfMachine(const char *), cmdSetPrfFeature(const char *), cmdSetPrfPool(const char *),
    cmdSetPrfZV_Version(const char *), cmdSetPrfConnectivity(const char *);
void cmdSetImageSize(const char *), cmdSetNumber(const char *), cmdSetWorkdir(const char *),
    cmdSetPriority(const char *), cmdSetBulkXfer(const char *), cmdSetCopyEnv(const char *),
    cmdSetNodeUsage(const char *), cmdSetRset(const char *);
void cmdSetLargePage(int), cmdSetJobType(int), cmdSetNotification(int), cmdSetCheckpoint(int),
    cmdSetRestart(int), cmdSetRestartCkpt(int), cmdSetSameNodes(int), cmdSetNodeModel(int),
    cmdSetNetMPI_KOMI(int), cmdSetBlocking(int);
void cmdSetNet(const char *), cmdClearNet(const char *);
void cmdSetNetUsage1(int), cmdSetNetMode1(int), cmdSetNetSClass1(int);
void cmdSetNetUsage(const char *), cmdSetNetMode(const char *), cmdSetNetSClass(const char *);
void cmdSetMpiInstances(const char *), cmdSetKomiInstances(const char *);
void cmdSetRequirement(const char *), cmdSetPreference(const char *);
void cmdSetMinProc(const char *), cmdSetMaxProc(const char *), cmdSetMinNode(const char *),
    cmdSetMaxNode(const char *), cmdSetTasksPerNode(const char *), cmdSetTotalTasks(const char *),
    cmdSetBlockingInteger(const char *), cmdSetTaskGeometry(const char *);
void cmdSetCkptFile(const char *), cmdSetCkptDir(const char *);
void cmdSetJobName(const char *), cmdSetCluster(const char *);
void cmdSetClusterOut(const char *), cmdSetClusterIn(const char *);
void bld_set_mcm(int option);
void bldManageCkpt();

// Writer and submission.
std::string bld_requirements(const BldProc &p);
std::string bld_preferences(const BldProc &p);
// The job's text as the file holds it (assembling each step's expressions first).
std::string bld_job_text(bool *ckpt_lines);
// 0 when written, -1 when it could not be or the user is asked first.
int cmdSaveJob(const char *file, int quiet);
void cmdBuildJob();
void cmdSubmit(const char *file, int quiet, int from_builder, const char *cluster = nullptr);
void really_save(Widget, XtPointer name, XtPointer);
void bldReallySubmit(Widget, XtPointer name, XtPointer);
void bld_wait_submissions();
// A new 0600 file in TMPDIR (else /tmp); its name, or empty with errno.
std::string bld_temp_file(int *fd);

// Requirements and preferences taken apart (the configuration library's parsed expression;
// ReqExpr.h has the rules): 0 the fields hold it, 4 kept whole, 16 an unknown name.
int display_requirements(const Expr *e, int requirements = 1);
void build_parse_requirements(const Expr *e, int requirements, int show);
int is_net_set();
// A network statement's value read into the step on show (code 0 MPI, 1 KOMI, 3 PVM); show also
// warns of a name the configuration does not list. The window shows it through Set_Fields.
void build_set_network(int code, const char *value, const char *source, int show);
// An Adapter requirement turned into the step's network statement.
void build_adapter_to_network(const char *adapter);
// The window's side: a protocol switch's state (without the window: the step's protocol), and
// the step's network shown in the Network window.
bool bld_net_switch(const char *protocol);
void bld_show_network();
// The restore's question about an Adapter "tfs_user" requirement.
void build_confirm_tfs_user();
// The task geometry check: 0 when acceptable, else -1 (reported unless quiet); the code alone.
int build_check_geometry(BldProc *p, const char *text, int quiet);
int geometry_code(BldProc *p, const char *text, int *largest);
// The geometry the node fields give ("{(0,1)(2)}"), or empty with the message in *error.
std::string build_save_geometry(const std::vector<std::string> &nodes, std::string *error);

// Consumable resources: the resources text the fields give (empty with the first field's message
// in *error), and the fields a resources text fills (0, or -1 at a malformed entry). cpu_check is
// the summary's consumable-CPU check value (0, 1 or 2).
struct ResourceField {
    std::string name, value;
};
std::string build_compose_resources(const std::vector<ResourceField> &fields, int cpu_check,
                                    std::string *error);
int build_parse_resources(const char *text, const std::vector<std::string> &configured, int cpu_check,
                          std::vector<std::pair<std::string, std::string>> *shown);

// Reader.
int build_restore(const char *name, int mode);
void read_input_file(const char *name);
int nls_check_file(FILE *f);
std::vector<std::string> cmdGetScript(const char *name, int *error);

// Step operations (the window's callbacks; they work without the window too).
void BuildNext(Widget, XtPointer, XtPointer), BuildPrevious(Widget, XtPointer, XtPointer),
    BuildLast(Widget, XtPointer, XtPointer), BuildNum(Widget, XtPointer, XtPointer),
    BuildAdd(Widget, XtPointer, XtPointer), BuildAddFirst(Widget, XtPointer, XtPointer),
    BuildDelete(Widget, XtPointer, XtPointer), BuildNewJob(Widget, XtPointer, XtPointer),
    Build_Dialogue_Clear(Widget, XtPointer, XtPointer);
void check_step_num(const char *text);
void bld_clear_step();
void Build_Defaults_Record();
std::string bld_save_default_name(const char *executable_field);
// 1 when the file exists and the user is asked, 0 when it was written at once.
int check_for_file(const char *name);
void build_chdir(const char *path);
std::string get_real_cwd(const char *path);
std::string get_parent_directory(const char *path);

// The window's side (BuilderWindow.cpp); without the window they do nothing.
void press_enter();
void Set_Fields();
void Builder_Clear();
void set_toggles();
void bld_sensitize_mcm(bool on);
void BuilderCloseAll(Widget, XtPointer, XtPointer);
// The checkpoint controls: 0 Ckpt off, 1 on with Restart_no insensitive, 2 on with it sensitive.
void bld_ckpt_controls(int state);
void bld_dialog(int kind, const char *name, const std::string &text, int help);
void BuildJob(Widget, XtPointer job_type, XtPointer);
void BuildSubmit(Widget, XtPointer, XtPointer);
std::string bld_catalog(int set, int number, const char *deflt, ...);
// Without the window, what a question is answered (1 yes, 0 no); tests set it.
extern int bld_auto_answer;
// What the tests drive through the window.
void bld_test_set_field(const char *name, const char *text);
std::string bld_test_field(const char *name);  // "Requirements.Memory" for a sub-window's
Widget bld_test_widget(const char *name);      // a field's input widget, named as above
bool bld_test_sensitive(const char *button);
bool bld_test_node_sensitive(const char *name);  // also "node_model" and its toggles (managed)
void bld_test_resources(const char *which, const char *name, const char *value);  // "set", "Save", "Cancel"
std::string bld_test_resource(const char *name);
std::string bld_test_mcm();                        // opens the MCM window: the names of the toggles set
bool bld_test_mcm_sensitive();                     // a Nodes window field, or "Blocking"
void bld_test_choose(const char *row, int value);  // as a user's choice: "node_model", "Blocking", "JobType"
Widget bld_test_show(const char *button);          // pops a sub-window up; its shell
void bld_test_submit_file(const char *file);
void bld_test_action(const char *which);
std::vector<std::string> bld_test_choices(const char *which);
void bld_test_pick(const char *item);
std::string bld_test_geometry(const std::vector<std::string> &nodes);
std::string bld_test_cluster_files(const char *which, const char *action);
void bld_test_clusters(bool for_builder, const std::vector<std::string> &chosen);
std::string bld_test_submit_label();
std::string bld_test_submit_title();
// "tgeometry", "cloutfile", "clinfile", "network", "parallel", "adapt2net", "nodes", "resources",
// "mcmopts", "choices" (the open feature or pool list), "class_select", "details" (a class's block)
Widget bld_test_shell(const char *name);
// The Network window as the tests drive it: "MPI", "KOMI" or "mpi_komi" switched on or off as a
// user's click; its state, sensitivity and texts read back.
void bld_test_net_switch(const char *which, bool on);
std::string bld_test_net(const char *section);
void bld_test_net_text(const char *section, const char *text);
// A text typed into a fixed list that matches no item; a text typed into a section's "list" or
// "instances" field, and what the field then holds.
void bld_test_combo_text(const char *name, const char *text);
std::string bld_test_typed(const char *section, const char *field, const char *text);

#endif
