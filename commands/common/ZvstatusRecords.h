// zvstatus's machine records and their listings: the short record of the standard, custom, raw,
// resource and processor-module views, the long record, the adapter record, and the floating
// resources of the cluster.
#ifndef ZV_COMMANDS_ZVSTATUSRECORDS_H
#define ZV_COMMANDS_ZVSTATUSRECORDS_H

#include <string>
#include <vector>

class ZvCluster;
class ZvMachine;

struct MACH_STATUS_SHORT {
    std::string name;
    int schedd_avail = 0, startd_avail = 0;
    std::string schedd_state;
    int inq = 0, active = 0;
    std::string startd_state;
    int running = 0;
    double load = 0;
    int idle = 0;
    std::string arch, opsys;
    long long vmem = 0, memory = 0, disk = 0;
    int max_starters = -1;
    int cpus = 0;
    int custom_metric = 0;
    bool has_resources = false;
    std::string resources;
    std::string cluster_name;
    bool has_mcm = false;
    std::string mcm;
};

struct MACH_STATUS_LONG {
    std::string name, arch, opsys, sysprio, machprio, vmem, disk, tmp;
    int idle = 0;
    double load = 0;
    std::string configured, available, draining, drained, pool, fabric, adapter, feature;
    int max_starters = -1, prestarted = 0;
    std::string total_memory, memory, free_memory, lp_size, lp_memory, lp_free;
    long long pages_freed = 0, pages_scanned = 0, pages_in = 0, pages_out = 0;
    std::string resources, config_time;
    int cpus = 0;
    std::string rset_type, mcms;
    double speed = 0;
    std::string subnet;
    double master_prio = 0;
    int custom_metric = 0, startd_avail = 0;
    std::string state, entered, start, suspend, cont, vacate, kill, mode;
    std::string refusal;  // why the node refuses the central manager; printed only when set
    int running = 0, schedd_avail = 0;
    std::string schedd_state;
    int schedd_running = 0, pending = 0, starting = 0, idle_jobs = 0, unexpanded = 0, held = 0, removed = 0,
        remove_pending = 0, completed = 0, total_jobs = 0;
    std::string running_steps, reservation_permitted, reservations, time_stamp;
};

// Footnote and width flags: once set they stay set for the command's life.
extern int schedule_by_resources_flag1, resources_from_startd, resource_generated, some_startd_is_down;
extern int F_FORMAT_virt_mem_64, F_FORMAT_real_mem_64, F_FORMAT_exe_disk_64, F_FORMAT_load_avg_large;
extern int ShortFormat_wide;
// The cluster's SCHEDULE_BY_RESOURCES names of the current pass.
extern std::vector<std::string> schedule_by_resources_list;
// The local configuration's scheduler type (1 backfill) for the class counts.
extern int zvstatus_scheduler_type;

const char *ScheddStateName(int code);
const char *ShortenState(const char *state);
void CreateMachStatusShort(ZvMachine *m, MACH_STATUS_SHORT *r, const std::string &cluster_name);
// A total order: architecture, operating system, then name, an empty text before any other.
bool Name_Comp(const MACH_STATUS_SHORT *a, const MACH_STATUS_SHORT *b);
void GetScheduleByResourcesList(ZvCluster *cluster);

void Set_ShortFormat_Flags(const std::vector<MACH_STATUS_SHORT *> &records);
void DisplayShortFormat(const MACH_STATUS_SHORT *r);
void Set_F_FORMAT_Flags(const std::vector<MACH_STATUS_SHORT *> &records);
void DisplayUser_F_Format(const int *bits, int count, const MACH_STATUS_SHORT *r);
void DisplayUser_R_Format(const int *bits, int count, const MACH_STATUS_SHORT *r);
// -R and -M over the sorted records.
void DisplayMachineResourceView(const std::vector<MACH_STATUS_SHORT *> &records);
void DisplayMCMView(const std::vector<MACH_STATUS_SHORT *> &records);

// The long listing of one machine; null prints the separator.
void CreateMachStatusLong(ZvMachine *m, MACH_STATUS_LONG *r, const std::string &cluster_name,
                          ZvCluster *cluster);
void DisplayLongFormat(const MACH_STATUS_LONG *r);
// The adapter view of one machine; null prints the separator.
void DisplayAdapterLongFormat(ZvMachine *m);
std::string MachineConnectivityInfo(ZvMachine *m);

// -F: the floating resources of the cluster record.
void ProcessClusterResourceInfo(ZvCluster *cluster);

#endif
