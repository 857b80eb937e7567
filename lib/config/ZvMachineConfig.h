// The configured values of one machine: its machine stanza, then the configuration file's setting
// of the same keyword, then the built-in default. The local machine's record is the one the
// daemons read their paths, logs and run policy from.
#ifndef ZV_CONFIG_ZVMACHINECONFIG_H
#define ZV_CONFIG_ZVMACHINECONFIG_H

#include <vector>

#include "config/ConfigTable.h"
#include "text/zvstring.h"
#include "util/SimpleVector.h"

class ConfigFile;
class Stanza;
class Expr;

// A daemon's log settings: <D>_LOG, <D>_DEBUG, MAX_<D>_LOG, TRUNC_<D>_LOG_ON_OPEN.
struct DaemonLogSettings {
    string file;
    string debug;                  // flag names, e.g. "D_LOCKING D_FULLDEBUG"
    unsigned long long flags = 0;  // the names as a mask
    long long max_size = 64 * 1024 * 1024;
    int trunc_on_open = 0;
};

// One run class of the machine: "class = small(2) large(1)".
struct RunClassConfig {
    string name;
    int count = 1;
    // One entry of a class list as the machine takes it: false when it is not "name" or
    // "name(number)" with a number above 0 (it is taken as the reader made it all the same).
    static bool parse(const string &word, RunClassConfig &out);
};

class ZvMachineConfig {
public:
    ZvMachineConfig();
    ~ZvMachineConfig();
    ZvMachineConfig(const ZvMachineConfig &) = delete;
    ZvMachineConfig &operator=(const ZvMachineConfig &) = delete;

    // Reads the values for the machine of that stanza (null: no stanza, settings and defaults).
    void configure(ConfigFile &cf, const Stanza *machine, const char *name);

    string name;
    int has_stanza;

    // Directories and programs.
    string comm, release_dir, bin_dir, log_dir, spool_dir, execute_dir, local_config_dir;
    string job_history, reservation_history;
    string master, negotiator, schedd, startd, starter, kbdd, vuzizoviv;
    string job_prolog, job_epilog, user_prolog, user_epilog;
    // How a step's processes are held together: auto, cgroup2, cgroup1 or none.
    string step_container;
    string acct_validation, credential_program, custom_metric_command, x_authority, command_debug;
    string nqs_dir, pvm_root;
    // Where the execute node reads its NUMA nodes.
    string numa_node_root;

    // Daemons and policies of the machine.
    int start_daemons, schedd_runs_here, startd_runs_here, kbdd_runs_here, submit_only;
    int restarts_per_hour, max_starters, prestarted_starters, rset_support, ts_exclusive_accounting;
    int name_service, step_start_flag1, step_start_flag2, suppress_early_update;
    int master_node_exclusive, max_jobs_scheduled, schedd_fenced, reservation_permitted, rgm_enabled;
    string machine_mode;
    SimpleVector<string> features, pools, adapter_stanzas, aliases, idle_devices, resources;
    std::vector<RunClassConfig> run_classes;

    // Run policy expressions (text as configured, and parsed; null when absent or bad).
    string start_text, suspend_text, continue_text, vacate_text, kill_text;
    Expr *start_expr, *suspend_expr, *continue_expr, *vacate_expr, *kill_expr;

    // Per-daemon settings; daemon is "MASTER", "NEGOTIATOR", "SCHEDD", "STARTD", "STARTER", "KBDD".
    DaemonLogSettings log(const char *daemon) const;
    // <D>_COREDUMP_DIR, "/tmp" by default.
    string coreDir(const char *daemon) const;
    // Any other keyword: the stanza's value, else the setting's, else null.
    const char *value(const char *keyword) const;

    typedef ConfigRow<ZvMachineConfig> Row;
    static const Row *rows(int *count);

private:
    void freeExprs();
    const ConfigFile *cf_;
    const Stanza *stanza_;
};

#endif
