/*
 * Fills a machine's record from its stanza and the configuration file by way of a keyword table.
 * The constructor applies the default of each row; configure() then overrides the fields whose
 * keywords have a value, reporting bad ones and carrying on. It next rebuilds the run classes and
 * scans the five policy expressions from texts the rows have just stored, so the rows must come
 * first. log() and coreDir() look their keywords up on demand, so the file and stanza given to
 * configure() must still exist then.
 */
#include "config/ZvMachineConfig.h"

#include <strings.h>

#include "config/ConfigFile.h"
#include "config/Expr.h"
#include "config/Stanza.h"
#include "log/dprintf.h"

namespace {

typedef ZvMachineConfig M;

// Each row ties a keyword to a member and a default written as text. The default passes through
// the same config_apply_row as a configured value, so it must be readable as the row's kind.
const ZvMachineConfig::Row kRows[] = {
    row_string<M>("COMM", &M::comm, ""),
    row_string<M>("RELEASEDIR", &M::release_dir, ""),
    row_string<M>("BIN", &M::bin_dir, ""),
    row_string<M>("LOG", &M::log_dir, ""),
    row_string<M>("SPOOL", &M::spool_dir, ""),
    row_string<M>("EXECUTE", &M::execute_dir, ""),
    row_string<M>("LOCAL_CONFIG_DIR", &M::local_config_dir, ""),
    row_string<M>("HISTORY", &M::job_history, ""),
    row_string<M>("RESERVATION_HISTORY", &M::reservation_history, ""),
    row_string<M>("MASTER", &M::master, ""),
    row_string<M>("NEGOTIATOR", &M::negotiator, ""),
    row_string<M>("SCHEDD", &M::schedd, ""),
    row_string<M>("STARTD", &M::startd, ""),
    row_string<M>("STARTER", &M::starter, ""),
    row_string<M>("KBDD", &M::kbdd, ""),
    row_string<M>("VUZIZOVIV", &M::vuzizoviv, ""),
    row_string<M>("JOB_PROLOG", &M::job_prolog, ""),
    row_string<M>("JOB_EPILOG", &M::job_epilog, ""),
    row_string<M>("JOB_USER_PROLOG", &M::user_prolog, ""),
    row_string<M>("JOB_USER_EPILOG", &M::user_epilog, ""),
    row_string<M>("STEP_CONTAINER", &M::step_container, "auto"),
    row_string<M>("ACCT_VALIDATION", &M::acct_validation, ""),
    row_string<M>("CREDENTIAL_PROGRAM", &M::credential_program, ""),
    row_string<M>("CUSTOM_METRIC_COMMAND", &M::custom_metric_command, ""),
    row_string<M>("X_AUTHORITY", &M::x_authority, ""),
    row_string<M>("COMMAND_DEBUG", &M::command_debug, ""),
    row_string<M>("nqs_dir", &M::nqs_dir, ""),
    row_string<M>("pvm_root", &M::pvm_root, ""),
    row_bool<M>("START_DAEMONS", &M::start_daemons, "false"),
    row_bool<M>("SCHEDD_RUNS_HERE", &M::schedd_runs_here, "true"),
    row_bool<M>("STARTD_RUNS_HERE", &M::startd_runs_here, "true"),
    row_bool<M>("KBDD_RUNS_HERE", &M::kbdd_runs_here, "false"),
    row_bool<M>("SUBMIT_ONLY", &M::submit_only, "false"),
    row_int<M>("RESTARTS_PER_HOUR", &M::restarts_per_hour, "12"),
    row_int<M>("MAX_STARTERS", &M::max_starters, "-1"),
    row_int<M>("PRESTARTED_STARTERS", &M::prestarted_starters, "1"),
    row_int<M>("RSET_SUPPORT", &M::rset_support, "3"),
    row_string<M>("NUMA_NODE_ROOT", &M::numa_node_root, "/sys/devices/system/node"),
    row_bool<M>("TS_EXCLUSIVE_ACCOUNTING", &M::ts_exclusive_accounting, "false"),
    row_int<M>("NAME_SERVICE", &M::name_service, "0"),
    row_int<M>("STEP_START_FLAG1", &M::step_start_flag1, "0"),
    row_int<M>("STEP_START_FLAG2", &M::step_start_flag2, "0"),
    row_bool<M>("SUPPRESS_EARLY_UPDATE", &M::suppress_early_update, "false"),
    row_bool<M>("master_node_exclusive", &M::master_node_exclusive, "false"),
    row_int<M>("max_jobs_scheduled", &M::max_jobs_scheduled, "-1"),
    row_bool<M>("schedd_fenced", &M::schedd_fenced, "false"),
    row_bool<M>("reservation_permitted", &M::reservation_permitted, "true"),
    row_bool<M>("enforce_resources", &M::rgm_enabled, "false"),
    row_string<M>("machine_mode", &M::machine_mode, ""),
    row_list<M>("feature", &M::features, ""),
    row_list<M>("pool_list", &M::pools, ""),
    row_list<M>("adapter_stanzas", &M::adapter_stanzas, ""),
    row_list<M>("alias", &M::aliases, ""),
    row_list<M>("IDLE_DEVICES", &M::idle_devices, ""),
    row_list<M>("resources", &M::resources, ""),
    row_string<M>("START", &M::start_text, ""),
    row_string<M>("SUSPEND", &M::suspend_text, ""),
    row_string<M>("CONTINUE", &M::continue_text, ""),
    row_string<M>("VACATE", &M::vacate_text, ""),
    row_string<M>("KILL", &M::kill_text, ""),
};

}  // namespace

ZvMachineConfig::ZvMachineConfig()
    : has_stanza(0),
      start_expr(nullptr),
      suspend_expr(nullptr),
      continue_expr(nullptr),
      vacate_expr(nullptr),
      kill_expr(nullptr),
      cf_(nullptr),
      stanza_(nullptr) {
    // Defaults are set here because configure() leaves a field alone when its keyword has no
    // value.
    int n;
    const Row *r = rows(&n);
    for (int k = 0; k < n; k++) config_apply_row(*this, r[k], r[k].dflt);
}

ZvMachineConfig::~ZvMachineConfig() { freeExprs(); }

// Clears each pointer after freeing it, so it can run in configure() and again in the destructor
// without freeing twice.
void ZvMachineConfig::freeExprs() {
    for (Expr **e : {&start_expr, &suspend_expr, &continue_expr, &vacate_expr, &kill_expr}) {
        free_expr(*e);
        *e = nullptr;
    }
}

const ZvMachineConfig::Row *ZvMachineConfig::rows(int *count) {
    *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

// The stanza wins over the file: with START in both, the stanza's text is returned. The pointer
// belongs to whichever of them gave it, and null means neither has the keyword or configure() has
// not run.
const char *ZvMachineConfig::value(const char *keyword) const {
    if (stanza_) {
        if (const char *v = stanza_->value(keyword)) return v;
    }
    if (cf_) {
        if (const ConfigSetting *s = cf_->setting(keyword)) return s->value.c_str();
    }
    return nullptr;
}

// Keeps pointers to cf and machine without owning them. A null machine is allowed and leaves the
// file as the only source.
void ZvMachineConfig::configure(ConfigFile &cf, const Stanza *machine, const char *nm) {
    cf_ = &cf;
    stanza_ = machine;
    name = nm ? nm : "";
    // A "default" stanza still supplies values but does not count as the machine's own, so
    // has_stanza stays 0 for it.
    has_stanza = machine && !machine->isDefault() ? 1 : 0;
    int n;
    const Row *r = rows(&n);
    for (int k = 0; k < n; k++) {
        const char *v = value(r[k].keyword);
        if (!v) continue;
        if (!config_apply_row(*this, r[k], v)) {
            const ConfigSetting *s = cf.setting(r[k].keyword);
            // The stanza is asked first because value() took v from there when it could; the error
            // must point at the text that was really used.
            bool from_stanza = machine && machine->value(r[k].keyword);
            // The line of the stanza's entry, when the stanza itself gives it.
            int entry_line = from_stanza ? machine->line() : 0;
            if (from_stanza)
                for (const Stanza::Entry &e : machine->entries())
                    if (strcasecmp(e.key.c_str(), r[k].keyword) == 0) entry_line = e.line;
            cf.addError(from_stanza ? machine->file().c_str()
                        : s         ? s->file.c_str()
                                    : "",
                        from_stanza ? entry_line
                        : s         ? s->line
                                    : 0,
                        "\"%s\" is not a valid value of %s for machine \"%s\"; the default \"%s\" is used", v,
                        r[k].keyword, name.c_str(), r[k].dflt);
        }
    }

    // Emptied first, or a second configure() would add its counts to those of the first.
    run_classes.clear();
    SimpleVector<string> classes = config_split_list(value("class"));
    for (int k = 0; k < classes.size(); k++) {
        RunClassConfig rc;
        RunClassConfig::parse(classes[k], rc);
        bool merged = false;
        // A class named more than once is merged: "small(2) small(3)" gives one entry, small, with
        // count 5, at the place of its first mention.
        for (RunClassConfig &x : run_classes)
            if (x.name == rc.name) x.count += rc.count, merged = true;
        if (!merged) run_classes.push_back(rc);
    }

    // The old expressions go before the scan, so a text that is now empty leaves null rather than
    // the earlier expression.
    freeExprs();
    struct {
        const char *keyword;
        const string *text;
        Expr **expr;
    } exprs[] = {{"START", &start_text, &start_expr},
                 {"SUSPEND", &suspend_text, &suspend_expr},
                 {"CONTINUE", &continue_text, &continue_expr},
                 {"VACATE", &vacate_text, &vacate_expr},
                 {"KILL", &kill_text, &kill_expr}};
    for (auto &x : exprs) {
        if (x.text->empty()) continue;
        string why;
        *x.expr = scan_named(x.keyword, x.text->c_str(), &why);
        // A text that does not scan adds an error and leaves its expression null, just as an empty
        // text does; the remaining ones are still scanned.
        if (!*x.expr) {
            const ConfigSetting *s = cf.setting(x.keyword);
            cf.addError(s         ? s->file.c_str()
                        : machine ? machine->file().c_str()
                                  : "",
                        s ? s->line : 0, "%s of machine \"%s\": %s", x.keyword, name.c_str(), why.c_str());
        }
    }
}

// Fills out even when it returns false. "small" gives count 1 and true. For "small(4)", open is 5
// and the length 8, so one character from position 6 is read and the count is 4. "small(0)" gives
// count 0 and false.
bool RunClassConfig::parse(const string &w, RunClassConfig &out) {
    // "name" or "name(count)"
    int open = w.find('(');
    long long c = 1;
    out.count = 1;
    // open must be above 0 so that the name is not empty: "(3)" goes to the whole-word case below
    // and is refused there.
    if (open > 0 && w.endsWith(")") &&
        config_parse_int64(w.substr(open + 1, w.length() - open - 2).c_str(), c)) {
        out.name = w.substr(0, open);
        // Limited to 0 through 1000000 while still 64 bits wide, so the cast to int cannot
        // overflow; 2000000 becomes 1000000 and is still accepted.
        out.count = c < 0 ? 0 : c > 1000000 ? 1000000 : static_cast<int>(c);
        return c > 0 && out.name.find(')') < 0;
    }
    // Anything not of the form name(number) is kept whole as the name with count 1, and is valid
    // only without parentheses: "small(x)" returns false.
    out.name = w;
    return w.find('(') < 0 && w.find(')') < 0;
}

// Builds the keywords from the upper-cased daemon name: "schedd" reads SCHEDD_LOG, SCHEDD_DEBUG,
// MAX_SCHEDD_LOG and TRUNC_SCHEDD_LOG_ON_OPEN. A setting that is missing keeps the default of
// DaemonLogSettings.
DaemonLogSettings ZvMachineConfig::log(const char *daemon) const {
    DaemonLogSettings out;
    string d(daemon ? daemon : "");
    d.toUpper();
    if (const char *v = value((d + "_LOG").c_str())) out.file = config_unquote(v);
    if (const char *v = value((d + "_DEBUG").c_str())) {
        out.debug = config_unquote(v);
        out.flags = dprintf_parse_flags(out.debug.c_str());
    }
    long long size;
    // size has no initial value and is read only after a successful parse, so the order of the
    // tests matters. Zero and negative sizes are ignored.
    if (config_parse_int64(value(("MAX_" + d + "_LOG").c_str()), size) && size > 0) out.max_size = size;
    bool trunc;
    if (config_parse_bool(value(("TRUNC_" + d + "_LOG_ON_OPEN").c_str()), trunc))
        out.trunc_on_open = trunc ? 1 : 0;
    return out;
}

// For "startd" this reads STARTD_COREDUMP_DIR, from the stanza or else the file; /tmp is used only
// when neither has the keyword.
string ZvMachineConfig::coreDir(const char *daemon) const {
    string d(daemon ? daemon : "");
    d.toUpper();
    const char *v = value((d + "_COREDUMP_DIR").c_str());
    return v ? config_unquote(v) : string("/tmp");
}
