// The cluster record: every cluster-wide setting of the configuration, with its default, the
// START_CLASS and PREEMPT_CLASS rules and the multi-cluster records. Built once per reading of the
// configuration; ZvConfig::this_cluster is the current one.
//
// It is also a data-model record, sent whole in answer to a cluster query. Stream form: the
// attributes ZV_CLUSTER_* (what the cluster's users and peers read: intervals, the central and
// other machines, the scheduler, resources, the priority expressions' texts, ports, the
// administrators), written only by the programs that hold the configuration in force (job queue
// daemon, negotiator, master). The multi-cluster records go by their own query.
#ifndef ZV_CONFIG_ZVCLUSTER_H
#define ZV_CONFIG_ZVCLUSTER_H

#include <map>
#include <mutex>
#include <vector>

#include "config/ClusterResourceOps.h"
#include "config/ConfigTable.h"
#include "config/StreamedConfig.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "text/zvstring.h"
#include "util/SimpleVector.h"

class ConfigFile;
class Expr;

// Scheduler types as configured: anything but 0, 1 and 2 is hold-and-defer.
enum Sched_Type { GANG = 0, BACKFILL = 1, API = 2, ZV_DEFAULT = 3 };
const char *enum_to_string(Sched_Type t);  // "GANG", "BACKFILL", "API", "ZV_DEFAULT"
// "PREEMPT_NONE", "PREEMPT_FULL", ... for a preemption support type.
const char *preemptSupportName(int type);
// Wall-clock limits are timed once: by the execute node of the step's master task under the gang
// and the outside schedulers, by the negotiator under the others.
inline bool nodeTimesWallClock(Sched_Type t) { return t == GANG || t == API; }

// Preemption methods of PREEMPT_CLASS entries, numbered as the negotiator's rule records and the
// preempt request carry them.
enum PreemptMethod {
    PREEMPT_SUSPEND = 0,
    PREEMPT_VACATE = 1,
    PREEMPT_REMOVE = 2,
    PREEMPT_SYSTEM_HOLD = 3,
    PREEMPT_USER_HOLD = 4
};
// "SU", "VC", "RM", "SH", "UH" and back (-1 for an unknown word).
const char *preempt_method_name(int method);
int preempt_method_from_name(const char *word);

// Accounting flag bits set by the ACCT words.
enum { ACCT_JOB = 1, ACCT_DETAIL = 2, ACCT_VALIDATE = 4, ACCT_RESERVATION = 8 };

// A START_CLASS rule: (name < limit) terms, all of which must hold.
struct StartClassRule {
    SimpleVector<string> names;
    SimpleVector<int> limits;
    int size() const { return names.size(); }
    string toText() const;  // "(a < 2) && (allclasses < 5)"
};

// A PREEMPT_CLASS rule: entries under ALL (type 0) and ENOUGH (type 1), each with a method.
struct PreemptClassRule {
    SimpleVector<string> names;
    SimpleVector<int> types;
    SimpleVector<int> methods;
    int size() const { return names.size(); }
    string toText() const;  // "ALL { \"a\" } ENOUGH { \"b\" } "
};

// A floating (cluster-wide) consumable resource.
struct FloatingResource {
    string name;
    long long total = 0;
    long long used = 0;  // what the negotiator counted in use when it sent the record
};

class ZvCluster : public StreamedConfig {
public:
    ZvCluster();
    ~ZvCluster() override;
    ZvCluster(const ZvCluster &) = delete;
    ZvCluster &operator=(const ZvCluster &) = delete;

    int sub_type() const override { return ZV_CLUSTER_TYPE; }
    using Element::type_name;
    const char *type_name() const override { return "ZvCluster"; }

    // The compact form is the tagged one.
    bool routeFastPath(ZvStream &s) override { return Context::route(s); }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // In lists the record is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    // The program's own subclass for every decoded record.
    static ZvCluster *(*_allocFcn)();
    static void registerAlloc(ZvCluster *(*fn)()) { _allocFcn = fn; }
    static ZvCluster *allocate();

    // Reads every setting, rule and cluster stanza of the files; errors go to cf's error list.
    void configure(ConfigFile &cf);

    // Negotiation pace and timed queues (seconds unless noted).
    int negotiator_interval;  // 0: cycles only on request
    int min_cycle_delay;
    int rescan_queue_interval;
    int parallel_hold_interval;
    int remove_completed_interval;  // also the reservation remove delay
    int reject_defer_interval;
    int sysprio_interval;  // 0: no rebalancing
    int machine_update_interval;
    int cycle_time_limit;  // 0: no limit
    double loadavg_increment;
    int scheduler_type;  // a Sched_Type
    int gang_node_subset_size, gang_broadcast_cycle, gang_reorg_cycle, gang_matrix_param, gang_preemption;

    // Priorities and thresholds.
    string machprio_text, sysprio_text;  // as configured, empty when absent
    Expr *machprio;                      // parsed; null when absent (the negotiator supplies a default)
    Expr *sysprio;
    int sysprio_threshold;

    // Resources and preemption.
    int rgm_enabled;  // consumable resources enforced
    int preempt_support_type, adapter_mpl_mode, adapter_preemption, adapter_usage_level0;
    int low_fabric, high_fabric;
    int default_preempt_method;
    SimpleVector<string> schedule_by_resources;
    // The consumable resources a suspended step lends to the steps that wait (never its memory).
    SimpleVector<string> preemptable_resources;
    bool isPreemptable(const string &name) const;
    static bool isMemoryResource(const string &name);
    std::vector<FloatingResource> floating_resources;
    string vm_image_algorithm;

    // Reservations.
    int max_reservations, reservation_min_advance, reservation_setup_time;
    int reservation_setup_preemption, reservation_setup_preemption_method, reservation_can_be_exceeded;
    string reservation_priority;

    // Ports.
    int negotiator_port, collector_port, master_stream_port, master_dgram_port;
    int schedd_stream_port, schedd_status_port, startd_stream_port, startd_dgram_port;

    // Administration and security.
    SimpleVector<string> admin_list;
    string admin_user;
    string admin_file;
    int machine_authenticate, dce_enabled;
    string security_mechanism, sec_admin_group, sec_services_group, dce_admin_group, dce_services_group;
    SimpleVector<string> dce_auth_pair;
    string munge_socket, mail_program;
    // Names and addresses read before the system resolver; outbound queue back-off (seconds).
    string hosts_file;
    // The cluster technology's libraries that zvextCPD loads.
    string ct_vq_library;
    string ct_vu_library;
    int outbound_retry_base, outbound_retry_cap;
    // Seconds zvpurgeschedd waits for the nodes to confirm a purge.
    int purgeschedd_timeout;
    // Seconds the negotiator's answer to a user's change waits for the job queue daemons to store it.
    int negotiator_store_wait;

    // Daemon periods and policies.
    int schedd_interval, ckpt_cleanup_interval, polling_frequency, polls_per_update;
    int job_acct_q_policy, job_limit_policy, cm_heartbeat, cm_timeout;
    int obituary_lines, publish_obituaries, problem_mail_lines;
    int drain_on_switch_table_error, resume_on_adapter_recovery, switch_table_mode;
    int reject_action, reject_hold_type, reject_limit;
    int consumable_cpus_check, gui_config_switch;
    int acct_flags;
    SimpleVector<string> acct;
    string ckpt_cleanup_program, action_on_switch_table_error, cluster_metric, user_mapper;
    int exit_timeout;  // seconds an installation exit may run
    string history_permission, global_history, savelogs_dir;
    int savelogs;  // switched at run time by the master

    // File-system monitor marks (bytes, inodes) and its period in minutes.
    int fs_interval;
    long long fs_notify_low, fs_notify_high, fs_suspend_low, fs_suspend_high, fs_terminate_low,
        fs_terminate_high;
    long long inode_notify_low, inode_notify_high, inode_suspend_low, inode_suspend_high, inode_terminate_low,
        inode_terminate_high;

    // Machines (from the machine stanzas unless the setting lists them).
    SimpleVector<string> central_managers;  // primary first
    // The central manager serving the cluster: the primary one until the negotiator (or a job
    // queue daemon relaying an answer) says otherwise.
    string active_cm_name;
    SimpleVector<string> machine_list;
    SimpleVector<string> gateway_machines;
    SimpleVector<string> schedd_hosts;

    // Multi-cluster.
    int multicluster_enabled;
    // Every multi-cluster record of the configuration; the cluster holds a reference on each.
    std::vector<ZvMCluster *> mclusters;
    // This cluster's own record with a reference the caller gives back (rel_ref), or null.
    ZvMCluster *getMCluster() const;
    // A record by name, not counted: valid as long as this cluster record.
    ZvMCluster *findMCluster(const char *name) const;

    // START_CLASS of a class, coded or implied by PREEMPT_CLASS ALL entries; "allclasses" (any
    // case) gives the rule for every class. Null when there is none.
    const StartClassRule *getCMStartclass(const char *cls) const;
    const StartClassRule *getStartclass(const char *cls) const { return getCMStartclass(cls); }
    const PreemptClassRule *getPreemptclass(const char *cls) const;

    Sched_Type schedulerType() const { return static_cast<Sched_Type>(scheduler_type); }
    // The central-manager silence after which a daemon gives up on it.
    int cmTimeoutSeconds() const;

    // The file mode of the history files for a non-empty HISTORY_PERMISSION: an octal mode of at
    // most four digits (e.g. "640" or "0640"), permission bits only. Anything else is logged and
    // gives the default 0660.
    static int CheckSetHistoryPermission(const string &setting);

    typedef ConfigRow<ZvCluster> Row;
    static const Row *rows(int *count);

    // Consumable resources (ClusterResourceOps says what each does): the floating resources and a
    // machine's (ctx) ones. Without the data model every resolution answers "resolved" (0) and
    // nothing is counted.
    void initializeResourceReqState(Node *node, int type);
    int resolveResources(Node *node, int when, Context *ctx, int mpl, int type);
    void undoResolveResources(Node *node, Context *ctx, int mpl, int type);
    // On the machine at every level of its resources: below 0 when one is short; how many
    // instances every level allows (2147483647 without a bound).
    int resolveResourcesAllMpls(Node *node, int when, Context *machine);
    int resolveHowManyResourcesAllMpls(Node *node, int when, Context *machine);
    void useResources(Node *node, int count, Context *machine, int space);
    void releaseResources(Node *node, Context *machine, int type);
    void releaseResources(Step *step, int type);
    void initResolveResources() override;
    void scrubResourceList() override;
    ZvResource *getFirstResource(int &cursor) override;
    ZvResource *getNextResource(int &cursor) override;
    ZvResource *getResource(const string &name, int mpl) override;

private:
    void readRules(ConfigFile &cf);
    void readStanzas(ConfigFile &cf);
    void clearMClusters();
    // Drops the memory resources from the preemptable list, with a log line each.
    void keepPreemptable();

public:
    // The working resources (made on first use); dropped when a decode brings other figures.
    ClusterResourceOps *resourceOps();
    void dropResourceOps();

private:
    // Made on first use from the floating resources read; null without the data model.
    ClusterResourceOps *resources();

    std::mutex resources_lock_;
    ClusterResourceOps *resources_ = nullptr;

    std::map<string, StartClassRule> start_rules_;
    std::map<string, PreemptClassRule> preempt_rules_;
};

// Parses the rule texts; false with a reason on a syntax error.
bool parse_start_class(const char *text, StartClassRule &out, string &why);
bool parse_preempt_class(const char *text, int default_method, PreemptClassRule &out, string &why);

#endif
