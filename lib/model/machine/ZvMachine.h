// The data-model record of a machine: what its execute node measures and reports, what its job
// queue daemon reports, what the configuration says of it, and its adapters, consumable
// resources, run policy and CPU and module managers.
//
// Stream form: the ZV_MACHINE_ attributes of spec_numbers.h. Measurements travel from the execute node and
// the central manager, the job queue daemon's figures from the job queue daemon and the central
// manager, configuration-derived values from the central manager; the name goes everywhere.
#ifndef ZV_MODEL_ZVMACHINE_H
#define ZV_MODEL_ZVMACHINE_H

#include "model/machine/Machine.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class ZvRunpolicy;
class ZvAdapter;
class ZvResource;
class CpuManager;
class McmManager;
class OutboundTransAction;

// Job queue daemon states of the record.
enum ScheddState {
    SCHEDD_AVAIL = 0,
    SCHEDD_DRAINED = 1,
    SCHEDD_DRAINING = 2,
    SCHEDD_FLUSHED = 3,
    SCHEDD_FLUSHING = 4,
    SCHEDD_DOWN = 7,
};

// Resource-set support of a machine.
enum RSetSupportType {
    RSET_SUPPORT_MCM_AFFINITY = 0,
    RSET_SUPPORT_CONSUMABLE_CPUS = 1,
    RSET_SUPPORT_UNTRACKED = 2,
    RSET_SUPPORT_ABSENT = 3,
};

class ZvMachine : public Machine {
public:
    ZvMachine();
    explicit ZvMachine(const string &name);
    ~ZvMachine() override;

    int type() const override { return ZV_CONTEXT_TYPE; }
    int sub_type() const override { return ZV_MACHINE_TYPE; }
    const char *type_name() const override { return "ZvMachine"; }

    Element *key() override;
    bool matches(Element *e) override;
    int enableRoute() override { return 1; }
    // Called once the record is the registry's machine of its name (under MachineSync); a record
    // decoded from a message never is.
    virtual void registered() {}

    // Machine variables of the expressions (START, MACHPRIO, step requirements), by name without
    // case: Machine, Arch, OpSys, Cpus, Memory (MB), TotalMemory (MB), FreeRealMemory (MB),
    // VirtualMemory (KB), Disk (KB), Tmp (KB), LargePageMemory, LoadAvg, Speed, KeyboardIdle,
    // CustomMetric, Feature and Pool (arrays), ZV_Version, State, Connectivity. Other names are the
    // record's named attributes. A new element the caller deallocates, or none.
    using Machine::fetch;
    Element *fetch(const char *name) override;

    // Setters, in the order the derived records override them.
    virtual void set_architecture(const string &v) { architecture_ = v; }
    virtual void set_cpus(int v) { cpus_ = v; }
    virtual void set_custom_metric(int v) { custom_metric_ = v; }
    virtual void set_disk(long long v) { disk_ = v; }
    virtual void set_free_real_memory(long long v) { free_real_memory_ = v; }
    virtual void set_large_page_size(long long v) { large_page_size_ = v; }
    virtual void set_large_page_count(long long v) { large_page_count_ = v; }
    virtual void set_large_page_free(long long v) { large_page_free_ = v; }
    virtual void set_large_page_real_memory(long long v) { large_page_real_memory_ = v; }
    virtual void set_total_real_memory(long long v) { total_real_memory_ = v; }
    virtual void set_load_average(double v) { load_average_ = v; }
    virtual void set_machine_speed(double v) { machine_speed_ = v; }
    virtual void set_master_node_exclusive(int v) { master_node_exclusive_ = v; }
    virtual void set_opsys(const string &v) { opsys_ = v; }
    virtual void set_mach_operating_system(int v) { mach_operating_system_ = v; }
    virtual void set_pages_freed(long long v) { pages_freed_ = v; }
    virtual void set_pages_paged_in(long long v) { pages_paged_in_ = v; }
    virtual void set_pages_paged_out(long long v) { pages_paged_out_ = v; }
    virtual void set_pages_scanned(long long v) { pages_scanned_ = v; }
    virtual void set_real_memory(long long v) { real_memory_ = v; }
    virtual void set_subnet(const string &v) { subnet_ = v; }
    virtual void set_swap_space(long long v) { swap_space_ = v; }
    // The ids of the reservations that hold the machine; none in the base record.
    virtual Vector<string> *get_reservation_list() { return reservations_.size() ? &reservations_ : nullptr; }
    virtual void set_startd_configtime(int v) { startd_configtime_ = v; }
    virtual void set_startd_microsec_time(int v) { startd_microsec_time_ = v; }
    virtual void set_startd_enteredstate(int v) { startd_enteredstate_ = v; }
    virtual void set_startd_running(int v) { startd_running_ = v; }
    virtual void set_startd_state(const string &v) { startd_state_ = v; }
    virtual void set_startd_zvversion(const string &v) { startd_zvversion_ = v; }
    virtual void set_startd_ckptversion(int v) { startd_ckptversion_ = v; }
    virtual void set_keyboard_idle(int v) { keyboard_idle_ = v; }
    virtual void set_tmp(long long v) { tmp_ = v; }
    // Never below 0; a value that does not compare (NaN) is 0 too.
    virtual void set_hierarchical_level_delay(double d) { hierarchical_level_delay_ = d > 0.0 ? d : 0.0; }
    virtual void set_feature_list(Element *e);
    virtual void append_feature_list(Element *e);
    virtual void append_feature(const string &name);
    virtual void set_pool_list(Element *e);
    virtual void append_pool_list(Element *e);
    virtual void append_pool(int n);
    // Installs the policy (the machine takes a reference; the one it replaces is kept as the
    // policy's previous one). addCurrentRunpolicy merges the policy's classes into the current one.
    virtual void setCurrentRunpolicy(ZvRunpolicy *p);
    virtual void addCurrentRunpolicy(ZvRunpolicy *p);
    virtual void set_step_list(Element *e);
    virtual void append_step_list(Element *e);
    virtual void append_step(const string &name);

    // Readers.
    const string &architecture() const { return architecture_; }
    int cpus() const { return cpus_; }
    int custom_metric() const { return custom_metric_; }
    const string &custom_metric_command() const { return custom_metric_command_; }
    void custom_metric_command(const string &c) { custom_metric_command_ = c; }
    long long disk() const { return disk_; }
    long long free_real_memory() const { return free_real_memory_; }
    long long large_page_size() const { return large_page_size_; }
    long long large_page_count() const { return large_page_count_; }
    long long large_page_free() const { return large_page_free_; }
    long long large_page_real_memory() const { return large_page_real_memory_; }
    long long total_real_memory() const { return total_real_memory_; }
    double load_average() const { return load_average_; }
    double machine_speed() const { return machine_speed_; }
    int master_node_exclusive() const { return master_node_exclusive_; }
    const string &opsys() const { return opsys_; }
    int mach_operating_system() const { return mach_operating_system_; }
    long long pages_freed() const { return pages_freed_; }
    long long pages_paged_in() const { return pages_paged_in_; }
    long long pages_paged_out() const { return pages_paged_out_; }
    long long pages_scanned() const { return pages_scanned_; }
    long long real_memory() const { return real_memory_; }
    const string &subnet() const { return subnet_; }
    long long swap_space() const { return swap_space_; }
    int startd_configtime() const { return startd_configtime_; }
    int startd_microsec_time() const { return startd_microsec_time_; }
    int startd_enteredstate() const { return startd_enteredstate_; }
    int startd_running() const { return startd_running_; }
    const string &startd_state() const { return startd_state_; }
    const string &startd_refusal() const { return startd_refusal_; }
    void set_startd_refusal(const string &v) { startd_refusal_ = v; }
    const string &startd_zvversion() const { return startd_zvversion_; }
    int startd_ckptversion() const { return startd_ckptversion_; }
    int keyboard_idle() const { return keyboard_idle_; }
    long long tmp() const { return tmp_; }
    double hierarchical_level_delay() const { return hierarchical_level_delay_; }
    const Vector<string> &feature_list() const { return feature_list_; }
    const Vector<int> &pool_list() const { return pool_list_; }
    const Vector<string> &step_list() const { return step_list_; }
    ZvRunpolicy *currentRunpolicy() const;
    // The current policy with a reference taken for the caller, who gives it back (rel_ref): a
    // re-read may replace the policy while a start that gave up the run lock still reads it.
    ZvRunpolicy *heldRunpolicy() const;
    const string &level() const { return level_; }
    void level(const string &l) { level_ = l; }
    int rdma_count() const { return rdma_count_; }
    void rdma_count(int n) { rdma_count_ = n; }

    // Job queue daemon side.
    int schedd_state() const { return schedd_state_; }
    void schedd_state(int s) { schedd_state_ = s; }
    static const char *scheddStateName(int s);
    // Step counts of the machine's schedd by step state (0-22); other states count nothing.
    int scheddCount(int state) const;
    void scheddCount(int state, int n);
    int scheddRunning() const { return schedd_running_; }
    void scheddRunning(int n) { schedd_running_ = n; }
    // The figures by the labels the status command shows. "Unexpanded" is the count of state 15;
    // "Held" counts the held steps whatever their state (each is in its state's count as well);
    // "TotalJobs" is every step record the schedd holds (the queued jobs of the machine query).
    int scheddUnexpanded() const { return scheddCount(15); }
    void scheddUnexpanded(int n) { scheddCount(15, n); }
    int scheddHeld() const { return schedd_held_; }
    void scheddHeld(int n) { schedd_held_ = n; }
    int scheddTotalJobs() const { return schedd_total_jobs_; }
    void scheddTotalJobs(int n) { schedd_total_jobs_ = n; }
    int scheddArrived() const { return schedd_arrived_; }
    void scheddArrived(int n) { schedd_arrived_ = n; }

    // Configuration side.
    int schedd_fenced() const { return schedd_fenced_; }
    void schedd_fenced(int f) { schedd_fenced_ = f; }
    int fenced() const { return schedd_fenced_; }
    const string &machine_mode() const { return machine_mode_; }
    void machine_mode(const string &m) { machine_mode_ = m; }
    // Negative means no limit; read as the largest int.
    int max_starters() const;
    void max_starters(int n) { max_starters_ = n; }
    int max_jobs_scheduled() const { return max_jobs_scheduled_; }
    void max_jobs_scheduled(int n) { max_jobs_scheduled_ = n; }
    int running() const { return running_; }
    void running(int n) { running_ = n; }
    int startersInUse() const { return starters_in_use_; }
    void startersInUse(int n) { starters_in_use_ = n; }
    int last_report_time() const { return last_report_time_; }
    void last_report_time(int t) { last_report_time_ = t; }
    int rset_support_type() const { return rset_support_type_; }
    void rset_support_type(int t) { rset_support_type_ = t; }
    int public_schedd() const { return public_schedd_; }
    void public_schedd(int f) { public_schedd_ = f; }
    int submit_only() const { return submit_only_; }
    void submit_only(int f) { submit_only_ = f; }
    int reservation_permitted() const { return reservation_permitted_; }
    void reservation_permitted(int f) { reservation_permitted_ = f; }
    int startd_runs_here() const { return startd_runs_here_; }
    void startd_runs_here(int f) { startd_runs_here_ = f; }
    int schedd_runs_here() const { return schedd_runs_here_; }
    void schedd_runs_here(int f) { schedd_runs_here_ = f; }
    int rgm_enabled() const { return rgm_enabled_; }
    void rgm_enabled(int f) { rgm_enabled_ = f; }
    int consumables_enforced() const { return consumables_enforced_; }
    void consumables_enforced(int f) { consumables_enforced_ = f; }
    int time_stamp() const { return time_stamp_; }
    void time_stamp(int t) { time_stamp_ = t; }
    int early_update_suppressed() const { return early_update_suppressed_; }
    void early_update_suppressed(int f) { early_update_suppressed_ = f; }
    const string &idle_device1() const { return idle_device1_; }
    const string &idle_device2() const { return idle_device2_; }
    void idle_devices(const string &d1, const string &d2) {
        idle_device1_ = d1;
        idle_device2_ = d2;
    }
    Vector<string> &reservation_ids() { return reservations_; }

    // Configuration generation: current when it equals the configuration's count.
    int config_generation() const { return config_generation_; }
    void config_generation(int g) { config_generation_ = g; }
    bool isCurrent() override;

    // Adapters (the machine holds a reference on each).
    const SimpleVector<ZvAdapter *> &adapters() const { return adapters_; }
    void addAdapter(ZvAdapter *a);
    ZvAdapter *get_adapter(const string &name) const;
    ZvAdapter *get_adapter_by_ifname(const string &ifname) const;
    // Drops the adapters that are not current.
    void scrubAdapterList();
    void makeAdaptersCurrent();
    // The adapters of the switch kinds, in the machine's order.
    void getSwitchAdapters(SimpleVector<ZvAdapter *> &out) const;
    // Gives the machine its one IP adapter, named after the machine, when it has no adapter.
    ZvAdapter *ensureIpAdapter();
    // Before the adapters are asked whether they can serve a step: every adapter forgets the
    // requirements it took on in an earlier question.
    void initCanService();

    // Consumable resources, in the machine's order.
    const SimpleVector<ZvResource *> &resources() const { return resources_; }
    void addResource(ZvResource *r);
    ZvResource *getResource(const string &name, int = 0) override { return findResource(name); }
    ZvResource *findResource(const string &name) const;
    ZvResource *getFirstResource(int &cursor) override;
    ZvResource *getNextResource(int &cursor) override;
    // Forgets what resolutions set aside on the machine's resources.
    void initResolveResources() override;
    // Drops the resources that are neither configured nor reported (no total, no use).
    void scrubResourceList() override;
    bool isConsumableCpusEnabled() const;
    // Builds the consumable resources from the machine stanza's list ("ConsumableCpus(4)
    // ConsumableMemory(512 mb) ConsumableMemory(ALL) ..."): a resource already there keeps its use,
    // one no longer listed goes once nothing uses it. An entry whose amount is negative or not a
    // number is left out with a line. Memory amounts are megabytes, a unit as in job files.
    void configureResources(const SimpleVector<string> &entries);

    CpuManager *cpuManager() const { return cpu_manager_; }
    void cpuManager(CpuManager *m);
    McmManager *mcmManager() const { return mcm_manager_; }
    void mcmManager(McmManager *m);

    // Orders to this machine's daemons (taken over; 1 when queued), on a lane of the destination
    // (0: its one queue). The transaction framework installs the delivery; until it has, nothing is
    // queued.
    typedef int (*QueueFcn)(ZvMachine *m, const char *program, int port, OutboundTransAction *t,
                            int socket_type, int lane);
    static inline QueueFcn queueFcn = nullptr;
    int queueStreamMaster(OutboundTransAction *t) {
        return queueFcn ? queueFcn(this, "master", 0, t, 1, 0) : 0;
    }
    int queueTransaction(const char *program, int port, OutboundTransAction *t, int socket_type,
                         int lane = 0) {
        return queueFcn ? queueFcn(this, program, port, t, socket_type, lane) : 0;
    }

    // The configuration defaults of every machine ("default" machine stanza), if read.
    static ZvMachine *default_values;
    bool default_is_initialized() override { return default_values != nullptr; }
    // Takes the configuration defaults and the name.
    void init(const string &name) override;
    bool reInit() override;
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    // The record's lock, traced at D_LOCKING.
    void contextLock() override;
    void contextReadLock() override;
    void contextUnLock() override;

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext();

public:
    // Row accessors of the stream form (table rows reach these members).
    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];

protected:
    string architecture_;
    int cpus_;
    int custom_metric_;
    string custom_metric_command_;
    long long disk_;
    long long free_real_memory_;
    long long large_page_size_;
    long long large_page_count_;
    long long large_page_free_;
    long long large_page_real_memory_;
    long long total_real_memory_;
    double load_average_;
    double machine_speed_;
    int master_node_exclusive_;
    string opsys_;
    int mach_operating_system_;
    long long pages_freed_;
    long long pages_paged_in_;
    long long pages_paged_out_;
    long long pages_scanned_;
    long long real_memory_;
    string subnet_;
    long long swap_space_;
    int startd_configtime_;
    int startd_microsec_time_;
    int startd_enteredstate_;
    int startd_running_;
    string startd_state_;
    string startd_refusal_;
    string startd_zvversion_;
    int startd_ckptversion_;
    int keyboard_idle_;
    long long tmp_;
    double hierarchical_level_delay_;
    Vector<string> feature_list_;
    Vector<int> pool_list_;
    Vector<string> step_list_;
    ZvRunpolicy *runpolicy_;
    string level_;
    int rdma_count_;

    int schedd_state_;
    Vector<int> schedd_counts_;
    int schedd_running_;
    int schedd_total_jobs_;
    int schedd_held_;
    int schedd_arrived_;

    int schedd_fenced_;
    string machine_mode_;
    int max_starters_;
    int max_jobs_scheduled_;
    int running_;
    int starters_in_use_;
    int last_report_time_;
    int rset_support_type_;
    int public_schedd_;
    int submit_only_;
    int reservation_permitted_;
    int startd_runs_here_;
    int schedd_runs_here_;
    int rgm_enabled_;
    int consumables_enforced_;
    int time_stamp_;
    int early_update_suppressed_;
    string idle_device1_;
    string idle_device2_;
    Vector<string> reservations_;
    int config_generation_;

    SimpleVector<ZvAdapter *> adapters_;
    SimpleVector<ZvResource *> resources_;
    CpuManager *cpu_manager_;
    McmManager *mcm_manager_;
    friend struct MachineRows;
};

#endif
