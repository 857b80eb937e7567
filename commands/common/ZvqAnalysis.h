// zvq -s: why a waiting step does not start. The snapshot of the cluster (active steps, machines
// with their classes, adapters and resources, reservations) is taken once; each selected step is
// then run through a fixed order of checks and, when none finds a reason, placed tentatively on
// the snapshot. Checks answer 1 after printing a reason, 0 when the step passes and -1 when the
// data to decide is missing.
//
// The snapshot owns what it makes and Free_ZVQDS_Snapshot releases it; host-list and per-fabric
// copies of a machine record share the lists of the cluster record.
#ifndef ZV_COMMANDS_ZVQANALYSIS_H
#define ZV_COMMANDS_ZVQANALYSIS_H

#include <climits>
#include <string>
#include <vector>

#include "common/ZvqRecords.h"

class Expr;
class Reservation;
class ZvMachine;
class ZvSwitchAdapter;
class ZvAdapter;

struct CONSUM_RES {
    std::string name;
    long double total = 0, available = 0;
};
struct REQUIRED_RES {
    std::string name;
    long double amount = 0;
};
typedef std::vector<CONSUM_RES *> ConsumList;
typedef std::vector<REQUIRED_RES *> ReqList;

struct MACH_SW_ADAPTER {
    std::string adapter_name, network_type;
    int exclusive = 0, available_windows = 0, window_count = 0;
    ZvSwitchAdapter *adapter = nullptr;
};
struct MACH_OTHER_ADAPTER {  // multilink and non-switch adapters
    std::string adapter_name, network_type;
    ZvAdapter *adapter = nullptr;
};

struct ZVQ_MACH_CLASS {
    std::string class_name;
    int available = 0, configured = 0, drained = 0;
};
struct ZVQ_MACH_ACTIVE_RECORD {
    std::string name;
    int count = 0;
};
struct ZVQ_MACH_ACTIVE_JOBSTEP {
    std::string step_id;
    int count = 0;
    _zvq_step *step = nullptr;
};
struct ZVQ_BLOCKING_REC {
    std::string class_name;
    int initiators = 0, usable = 0, reason = 0;
};

// The lists of one machine, shared by its host-list and per-fabric copies.
struct ZVQ_MACH_LISTS {
    ConsumList consumable_res;
    std::vector<std::vector<MACH_SW_ADAPTER *>> switch_adapters;  // per fabric; empty: none
    std::vector<MACH_OTHER_ADAPTER *> multilink_adapters, non_switch_adapters;
    std::vector<ZVQ_MACH_CLASS *> classes;
    std::vector<ZVQ_MACH_ACTIVE_JOBSTEP *> active_jobsteps;
    std::vector<ZVQ_MACH_ACTIVE_RECORD *> active_by_class, active_by_user, active_by_group;
    ~ZVQ_MACH_LISTS();
};

struct ZVQ_MACH_INFO {
    int index = 0;
    ZvMachine *machine = nullptr;
    ZVQ_MACH_LISTS *lists = nullptr;
    ZVQ_BLOCKING_REC *blocking_rec = nullptr;  // owned by the cluster record
    int excluded = 0;
};
typedef std::vector<ZVQ_MACH_INFO *> MachList;

struct ZVQ_SCHEDD_MACHINE {
    std::string host;
    std::vector<std::string> step_ids;
};
struct ZVQ_ACTIVE_JOBSTEP {
    std::string step_id;
    _zvq_step *step = nullptr;
};
struct ZVQDS_RESERVATION {
    std::string id;
    Reservation *reservation = nullptr;  // a copy the snapshot owns
};

// The per-step message lists: eight per step and two per node, each one list per fabric.
struct ZVQDS_MSGS {
    std::vector<std::vector<std::string>> step[8];
    std::vector<std::vector<std::string>> node[64][2];
    std::vector<std::vector<bool>> candidates;  // per node, a bit per machine of the placement's list
};

struct REQ_SW_ADAPTER_INFO {
    int us_ns_shared[3], us_ns_not_shared[3], us_st_shared[3], us_st_not_shared[3];
    int ip_ns, ip_ns_not_shared, ip_st, ip_st_not_shared, us_memory;
};
struct REQ_SW_ADAPTER {
    int shared_windows[3], not_shared_windows[3], total_windows, ip, ip_not_shared, us_memory;
};

// The snapshot.
extern int scheduler_is_gang, scheduler_is_backfill, scheduler_is_api;
extern std::vector<ZVQ_SCHEDD_MACHINE *> zvq_schedd_machines;
extern std::vector<ZVQ_ACTIVE_JOBSTEP *> global_active_jobsteps;
extern MachList cluster_all_machines;
extern MachList *hostlist_machines;  // &cluster_all_machines without a host list
extern char **Host_List;
extern int Host_List_len;
extern ConsumList *cluster_floating_resources;
extern std::vector<std::string> schedule_by_resources_list;  // shared with zvstatus
extern int sysprio_threshold;
extern ConsumList hostlist_max_machine_resources, hostlist_total_machine_resources;
extern int is_mt3b_vorlen, cluster_swf_count, real_swf_count, effective_swf_count, static_swf_count;
extern std::vector<int> global_static_machine_connectivity;
extern std::vector<std::string> cluster_switch_req_names, cluster_multilink_req_names,
    cluster_non_switch_req_names;
extern std::vector<MachList> fabricn_hostlist_machines;
extern int step_has_user_space_kcs0_or_sn_single_requirement;
extern std::vector<ZVQDS_RESERVATION *> global_vec_zvqds_reservation;
extern int zvqds_reservation_can_be_exceeded;
// Cluster settings the checks read (from the local configuration at the start of the run).
extern std::string zvqds_vm_image_algorithm;
extern int zvqds_rgm_enabled;
extern ZVQDS_MSGS zvqds_msgs;
// When set, the analysis writes its lines here instead of standard output (tests).
extern std::string *zvqds_capture;
// The clock of the reservation tests; tests set it. 0: the system's.
extern long long zvqds_now;

// Driver and snapshot.
void Process_ZVQDS_Query(char **jobs, int job_count, char **steps, int step_count);
void Free_ZVQDS_Snapshot();
// Analyses one step against the snapshot (long listing first when job is given).
void Analyse_ZVQDS_Step(_zvq_step *step, Job *job);
void Print_ZVQDS_SimpleBanner(_zvq_step *step);
void Print_ZVQDS_Banner(_zvq_step *step, int sufficient);
// Whether the cluster (or the host list) has the resources, and the note on scheduling that follows a yes.
void Print_ZVQDS_Verdict(int sufficient);
void Show_No_Connection_To_Fabric(_zvq_step *step, int fabric);
[[noreturn]] void AbortQuery();
char *procId_to_procName(const _zvq_step *step);
ZVQ_MACH_INFO *find_zvq_mach_info(const char *name, const MachList *list);
ZVQ_SCHEDD_MACHINE *find_zvq_schedd_machine(const char *host);
int AddStepTo_ZVQ_ScheddMachines(const char *step_id);
void Update_global_static_machine_connectivity(const std::vector<int> &conn);
int Update_hostlist_fabricn_hostlist_machines();
void Set_ZVQDS_MessageBuffers(_zvq_step *step);
bool ZVQDS_HasHostList();

// Output helpers: a catalog message of set/number, a catalog text formatted into a string,
// blanks without a line feed, an empty line.
void zvqds_msg(int set, int number, const char *deflt, ...);
std::string zvqds_text(int set, int number, const char *deflt, ...);
void PrintBlankSpaces(int n);
void zvqds_newline();
void zvqds_plain(const char *fmt, ...);

// State, class, user and group.
void ShowNonWaitingDiag(_zvq_step *step);
void ShowErrorDiag(_zvq_step *step);
void ShowDeferredDiag(_zvq_step *step);
int NegotiatorFlagCheck(_zvq_step *step);
int MinRequiredInitiators(_zvq_step *step);
int ClassGroupUserCheck(_zvq_step *step);
int MaxTotalTasksChecks(_zvq_step *step);
int ActiveJobStepsOfClass(const char *name);
int ActiveJobStepsOfUser(const char *name);
int ActiveJobStepsOfGroup(const char *name);
int AddActiveJobStepsInfoToMachines();
void UpdateClusterMachines(const char *machine_name, _zvq_step *step, const char *step_id, const char *cls,
                           const char *group, const char *owner);
ZVQ_MACH_ACTIVE_RECORD *find_zvq_mach_active_record(const char *name,
                                                    const std::vector<ZVQ_MACH_ACTIVE_RECORD *> &list);
ZVQ_MACH_ACTIVE_JOBSTEP *find_zvq_mach_active_jobstep(const char *id,
                                                      const std::vector<ZVQ_MACH_ACTIVE_JOBSTEP *> &list);

// Machines.
int ComputeConfigAvailableInitiators();
ZVQ_MACH_CLASS *find_zvq_mach_class(const char *name, const ZVQ_MACH_INFO *info);
int AvailableInitiatorsCount(const char *name, const ZVQ_MACH_INFO *info);
int ConfiguredInitiatorsCount(const char *name, const ZVQ_MACH_INFO *info);
const char *ZVQDS_StartdState(ZvMachine *m);  // "Drain" as "Draining" or "Drained"
int MachineAvailabilityCheck(_zvq_step *step);
// Every host-list machine refused the step: the banner and each machine with its reason; 1.
int RejectionCheck(_zvq_step *step);
// The reason machine name gave for refusing the step; false when it did not refuse it.
bool StepRejectedBy(const _zvq_step *step, const std::string &name, std::string &reason);
// The machines that refused the step, with their reasons, after its report.
void PrintRejectionNotes(_zvq_step *step);
int StartClassCheck(_zvq_step *step);
int EvalStartClassExpr(const char *cls, ZVQ_MACH_INFO *info);
int MachineHasActiveStepsAfterPreemption(const char *cls, ZVQ_MACH_INFO *info);
int MachineHasNotSharedRunningTask(const char *cls, ZVQ_MACH_INFO *info);
int CheckMachineForRGMLimit(_zvq_step *step);
int ImageSizeRequirementIsOK(ZvMachine *m, _zvq_step *step);
int ImageSizeCheck(_zvq_step *step);
int ExecDirectoryCheck(_zvq_step *step);
int StartExprCheck(_zvq_step *step);
Expr *CreateStepRequirementExpr(_zvq_step *step);
char *ModifyMachineRequirement(const char *text);
int SerialStepRequirementCheck(_zvq_step *step);
int ParallelStepRequirementCheck(_zvq_step *step);
int PVM3StepRequirementCheck(_zvq_step *step);
long long ZVQDS_ExecSize(_zvq_step *step);
// 1 when the machine's START expression is false for the step, 0 otherwise (none, undefined).
int ZVQDS_StartIsFalse(ZvMachine *m, _zvq_step *step);
int ZVQDS_RequirementsFalse(Expr *req, ZvMachine *m);

// Reservations.
std::vector<ZVQDS_RESERVATION *> GetAdvanceReservationInfo();
ZVQDS_RESERVATION *Find_ZVQDS_RESERVATION(const char *id);
int IsAllowedToUseReservationID(const char *id, const char *user, const char *group);
ZVQDS_RESERVATION *MachineHasActiveReservation(ZvMachine *m);
ZVQDS_RESERVATION *MachineHasWaitingReservation(ZvMachine *m);
int MachinesReservationTest1(ZvMachine *m, _zvq_step *step, std::string *message);
int MachinesReservationTest2(ZvMachine *m, _zvq_step *step, std::string *message);
int MachinesReservationTest3(ZvMachine *m, _zvq_step *step, std::string *message);
int BasicReservationCheck(_zvq_step *step);
int BasicReservationCheck2(_zvq_step *step);

// Consumable and floating resources.
ConsumList *GetClusterFloatingResources();
CONSUM_RES *is_a_floating_resource(const char *name);
ConsumList GetMachineConsumableResources(ZvMachine *m);
void TotalHostListConsumableResources();
CONSUM_RES *locate_consum_res_rec(const char *name, const ConsumList *list);
void CreateNodeConsResRequirements(_zvq_step *step, ReqList *out);
void CreateTaskConsResRequirements(_zvq_step *step, const ReqList &node, ReqList *floating, ReqList *machine);
int GlobalNodeResRequirementCheck(_zvq_step *step, const ReqList &node);
int FloatingResRequirementCheck(_zvq_step *step, const ReqList &floating, int n);
int BasicMachineResRequirementCheck(_zvq_step *step, const ReqList &machine, int n);
int MachineResRequirementCheck(_zvq_step *step, _zvq_node *node, ZVQ_MACH_INFO *info, const ReqList &machine,
                               std::vector<std::string> &messages);
int MachineNodeResRequirementCheck(ZvMachine *m, const ReqList &node, std::string *out);
long long TaskCountMachineConsumRes(const ReqList &machine, const ConsumList &res);
void FreeReqList(ReqList &l);

// Adapters.
int IsASwitchRequirement(const char *name);
int IsAMultilinkRequirement(const char *name);
int IsANonSwitchRequirement(const char *name);
int IsAStripedRequirement(const char *name);
int StepHasSwitchRequirement(_zvq_step *step);
int StepHasMultilinkRequirement(_zvq_step *step);
int StepHas_kcs0_or_sn_single_Requirement(_zvq_step *step);
int ComputeSwitchRequirements(_zvq_step *step, REQ_SW_ADAPTER_INFO *info);
int ComputeNonStripedAdapterRequirements(const REQ_SW_ADAPTER_INFO *info, REQ_SW_ADAPTER *req);
int ComputeStripedAdapterRequirements(const REQ_SW_ADAPTER_INFO *info, REQ_SW_ADAPTER *req);
int StepHasStripedAdapterReq(const REQ_SW_ADAPTER_INFO *info);
int AdapterRequirementCheck1(_zvq_step *step);
int AdapterRequirementCheck2(_zvq_step *step);
int AdapterRequirementCheck3(_zvq_step *step);
void GetClusterSwitchReqNames();
void GetClusterMultilinkReqNames();
void GetClusterNonSwitchReqNames();
int MachineHasAggegateAdapter(ZvMachine *m);
void GetSwitchAdapterInfo(ZvMachine *m, ZVQ_MACH_LISTS *l);
void GetMultilinkAdapterInfo(ZvMachine *m, ZVQ_MACH_LISTS *l);
void GetNonSwitchAdapterInfo(ZvMachine *m, ZVQ_MACH_LISTS *l);
std::vector<int> ZVQDS_MachineStaticConnectivity(ZvMachine *m);
std::vector<int> ZVQDS_MachineConnectivity(ZvMachine *m);
void GetHostListConnectivityInfo();
int MachineIsConnectedToFabric(ZVQ_MACH_INFO *info, int fabric);
int TaskCountUserSpaceWindows(ZVQ_MACH_INFO *info, const REQ_SW_ADAPTER *req, int fabric);
int TaskCountUserSpaceMemory(ZVQ_MACH_INFO *info, const REQ_SW_ADAPTER *req, _zvq_step *step, int fabric);
int MachineCanMeetNonUserSpaceSwitchRequirement(ZVQ_MACH_INFO *info, const REQ_SW_ADAPTER *req, int fabric);
int NetworkTypeNamesOK(ZVQ_MACH_INFO *info, _zvq_step *step);

// Trial placement and reports.
int CreateBlockingRecords(_zvq_step *step);
int PseudoAssignBlockingStep(_zvq_step *step, int fabric, const ReqList &node, const ReqList &machine,
                             MachList *list, const REQ_SW_ADAPTER *req);
int PseudoAssignNonBlockingStep(_zvq_step *step, int fabric, const ReqList &node, const ReqList &machine,
                                MachList *list, const REQ_SW_ADAPTER *req);
// The blocking kind and factor of a step: kind 0 none, 1 UNLIMITED, 2 a factor.
int ZVQDS_BlockingOf(_zvq_step *step, int *factor);
bool ZVQDS_IsBlocking(const _zvq_step *step);
void Print_ZVQDS_BasicSuccessReport(_zvq_step *step);
void Print_ZVQDS_BlockingFailReport(_zvq_step *step);
void Print_ZVQDS_BlockingFabricZeroFailReport(_zvq_step *step);
void Print_ZVQDS_StripedBlockingFailReport(_zvq_step *step, int fabric);
void Print_ZVQDS_NonBlockingFailReport(_zvq_step *step);
void Print_ZVQDS_NonBlockingFabricZeroFailReport(_zvq_step *step);
void Print_ZVQDS_StripedNonBlockingFailReport(_zvq_step *step, int fabric);

#endif
