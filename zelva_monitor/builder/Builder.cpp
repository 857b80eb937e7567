// The builder's step records and their setters: every value typed, chosen or read from a file
// reaches a step through one of these, which check it and keep the error flag the writer reads.
#include "Builder.h"

#include <pwd.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "config/Stanza.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "xzelva.h"

// Turns texts and codes into fields of the current job step, checking many of them on the way. The
// steps form a linked list: First_Proc is its head and BuilderProcs the step that most setters
// write to, while job name and cluster list go to the head. Setters reach their step through cur()
// or bld_ensure_first(), which create the first record on demand, so no set-up call is needed. A
// refused value is logged or shown in a dialog and in many cases raises found_errors. Rules that
// span two fields are tested against the record as it stands, so the order of the calls decides
// which setter reports a conflict.
BldProc *First_Proc = nullptr, *BuilderProcs = nullptr;
int Step_Num = 0, Total_Num_Steps = 0;
int found_errors = 0, found_adapter = 0, conv_adapter = 0, conv_tfs_user = 0;
// Each flag records that its message has been shown. While it is set, the check skips both the
// dialog and the raising of found_errors, so code that clears found_errors for a fresh round must
// clear these too, or a repeated conflict goes unreported.
int saw_XEMSG089 = 0, saw_XEMSG181 = 0, saw_XEMSG182 = 0, saw_XEMSG192 = 0, saw_XEMSG103 = 0,
    saw_XINFO125 = 0;
int cmd_Pending_Submits = 0;
std::string keep_fileid;
std::vector<std::string> bld_dialogs;

namespace {

// Log lines of the builder: catalog texts of set 33 (or another), always shown.
constexpr unsigned long long LOG = D_ALWAYS | D_NOHEADER | D_NLS;

bool empty(const char *t) { return !t || !*t; }

// Null gives an empty string. The cast to unsigned char is needed because tolower is undefined for
// negative char values, which bytes above 127 can be.
std::string lower(const char *t) {
    std::string s = t ? t : "";
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The current step, created if there is none yet. The reference must not be kept across
// fresh_procs, which deletes every step but the first.
BldProc &cur() {
    bld_ensure_first();
    return *BuilderProcs;
}

void set_int_text(int &field, const char *text) { field = bld_atoix(text); }

// Words of a lower-cased copy split at blanks and parentheses, counted where they are "adapter".
int count_adapter(const char *text) {
    std::string s = lower(text);
    int n = 0;
    size_t i = 0;
    // For (Adapter == "a") && (Adapter == "b") the words are adapter, ==, "a", &&, adapter, ==,
    // "b", which gives 2. Only a whole word counts, so "adapters" adds nothing.
    while (i < s.size()) {
        while (i < s.size() && (isspace(static_cast<unsigned char>(s[i])) || s[i] == '(' || s[i] == ')')) ++i;
        size_t b = i;
        while (i < s.size() && !(isspace(static_cast<unsigned char>(s[i])) || s[i] == '(' || s[i] == ')'))
            ++i;
        if (i > b && s.compare(b, i - b, "adapter") == 0) ++n;
    }
    return n;
}

bool a_protocol_is_chosen() {
    const BldProc &p = cur();
    return !p.net_mpi.protocol.empty() || !p.net_komi.protocol.empty() || !p.net_pvm.protocol.empty();
}

// Splits a menu value at its first underscore into network and setting: "*MPI_not_shared" points
// which at net_mpi and returns "not_shared", since later underscores belong to the value. Callers
// must test the pointer and not the string, because an unknown tag leaves the pointer null but can
// still return text.
std::string tagged_value(const char *text, NetSetting **which) {
    *which = nullptr;
    if (!text) return "";
    const char *us = strchr(text, '_');
    if (!us) return "";
    std::string tag(text, static_cast<size_t>(us - text));
    if (tag == "*MPI")
        *which = &cur().net_mpi;
    else if (tag == "*KOMI")
        *which = &cur().net_komi;
    else if (tag == "*PVM")
        *which = &cur().net_pvm;
    const char *v = us + 1;
    // The value ends at the first blank or tab; anything after it is dropped.
    size_t n = strcspn(v, " \t");
    return std::string(v, n);
}

// Builds the full checkpoint path from the record and reports it when too long; the stored fields
// are not changed. An absolute file name is used alone. Otherwise, with initialdir "/u/a",
// ckpt_dir "ck", file "f" and no directory for the class, the result is "/u/a/ck/f"; with ckpt_dir
// "/ck" it is "/ck/f".
void ckpt_path_check() {
    const BldProc &p = cur();
    if (p.ckpt_file.empty()) return;
    std::string full;
    if (p.ckpt_file[0] == '/') {
        full = p.ckpt_file;
    } else {
        std::string dirpart = p.ckpt_dir;
        if (!dirpart.empty() && dirpart.back() != '/') dirpart += '/';
        std::string base;
        if (p.ckpt_dir.empty() || p.ckpt_dir[0] != '/') {
            // A relative or empty ckpt_dir is taken below the class's checkpoint directory, or
            // below initialdir if the class has none. The returned text is ours to free, after
            // base has copied it.
            char *cd = xze_get_class_ckpt_dir(p.class_name.c_str());
            base = cd && *cd ? cd : p.initialdir;
            free(cd);
            if (!base.empty() && base.back() != '/') base += '/';
        }
        full = base + dirpart + p.ckpt_file;
    }
    // With a macro in the path the final length is unknown, so the notice comes early, from 246
    // characters on. The return keeps such a path away from the fixed limit below: one of 300
    // characters with a macro gets this notice and not the error.
    if (full.find("$(") != std::string::npos && full.size() > 245) {
        if (!saw_XINFO125) {
            bld_dialog(3, "info",
                       bld_catalog(33, 292,
                                   "The length of the ckpt file full path name may exceed 255 "
                                   "characters after macros are expanded: %1$s.",
                                   full.c_str()),
                       238);
            saw_XINFO125 = 1;
            found_errors = 1;
        }
        return;
    }
    if (full.size() > 255 && !saw_XEMSG103) {
        bld_dialog(1, "error",
                   bld_catalog(33, 291,
                               "2539-103 The length of the ckpt file full path name exceeds 255 "
                               "characters: %1$s.",
                               full.c_str()),
                   239);
        saw_XEMSG103 = 1;
        found_errors = 1;
    }
}

}  // namespace

std::string bld_catalog(int set, int number, const char *deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    string t = vcatalogText(set, number, deflt, ap);
    va_end(ap);
    return t.c_str();
}

// Reads a leading decimal number and clamps it to the int range: "12abc" gives 12 and
// "99999999999" gives INT_MAX. Null, empty and non-numeric texts all give 0, so a caller that
// accepts 0 has to look at the text as well, as cmdSetPriority does.
int bld_atoix(const char *text) {
    if (!text) return 0;
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Null and empty both clear the field, so callers need no null test of their own.
void set_string(std::string &field, const char *value) { field = empty(value) ? "" : value; }

// ---- records ----

void Init_Proc(BldProc *p) {
    // The links are saved around the reset because assigning a fresh BldProc would clear them too
    // and cut the record out of its list.
    BldProc *n = p->next, *v = p->previous;
    *p = BldProc();
    p->next = n;
    p->previous = v;
}

void freeProc(BldProc *p) {
    // The record's texts and lists are its own members: releasing them is resetting them.
    Init_Proc(p);
}

// The new step inherits only the settings copied here and has defaults for the rest. Only its back
// link is set: p->next, BuilderProcs and the step counters are unchanged. The record comes from
// new, and fresh_procs deletes it once it is linked in.
BldProc *create_next_proc(BldProc *p) {
    BldProc *n = new BldProc;
    n->notification = p->notification;
    n->checkpoint = p->checkpoint;
    n->job_type_code = p->job_type_code;
    n->job_type = p->job_type;
    n->restart = p->restart;
    n->restart_from_ckpt = p->restart_from_ckpt;
    n->restart_on_same_nodes = p->restart_on_same_nodes;
    n->previous = p;
    return n;
}

void bld_ensure_first() {
    // Makes repeated calls harmless: an existing list, its current step and the counters are left
    // alone.
    if (First_Proc) return;
    First_Proc = BuilderProcs = new BldProc;
    Step_Num = Total_Num_Steps = 1;
}

void fresh_procs() {
    bld_ensure_first();
    BldProc *p = First_Proc->next;
    while (p) {
        // The link has to be read before the record that holds it is deleted.
        BldProc *n = p->next;
        delete p;
        p = n;
    }
    First_Proc->next = nullptr;
    // The job type outlives the reset, so code and text are saved here and put back after freeProc
    // has returned the record to its defaults.
    int type = First_Proc->job_type_code;
    std::string type_text = First_Proc->job_type;
    freeProc(First_Proc);
    First_Proc->job_type_code = type;
    First_Proc->job_type = type_text;
    // The current step may have been one of those just deleted, so it must be pointed at the
    // surviving record before any setter runs.
    BuilderProcs = First_Proc;
    Step_Num = Total_Num_Steps = 1;
}

// Writes a step as text, one name=value line per listed field, in a fixed order. A network becomes
// one line with its parts joined by "|", and a list puts each element in brackets, so an empty
// element is still visible as "[]".
std::string bld_proc_fields(const BldProc &p) {
    std::string o;
    auto s = [&](const char *n, const std::string &v) { o += std::string(n) + "=" + v + "\n"; };
    auto i = [&](const char *n, int v) { o += std::string(n) + "=" + std::to_string(v) + "\n"; };
    auto net = [&](const char *n, const NetSetting &x) {
        o += std::string(n) + "=" + x.protocol + "|" + x.network_type + "|" + x.adapter_usage + "|" +
             x.comm_mode + "|" + x.comm_level + "|" + x.instances + "\n";
    };
    auto l = [&](const char *n, const std::vector<std::string> &v) {
        o += std::string(n) + "=";
        for (const auto &e : v) o += "[" + e + "]";
        o += "\n";
    };
    i("notification", p.notification);
    i("user_priority", p.user_priority);
    s("executable", p.executable);
    s("arguments", p.arguments);
    s("environment", p.environment);
    s("input", p.input);
    s("output", p.output);
    s("error", p.error);
    s("initialdir", p.initialdir);
    s("notify_user", p.notify_user);
    s("job_name", p.job_name);
    s("step_name", p.step_name);
    s("dependency", p.dependency);
    s("shell", p.shell);
    s("group", p.group);
    s("class_name", p.class_name);
    s("comment", p.comment);
    i("number", p.number);
    s("account_no", p.account_no);
    i("min_processors", p.min_processors);
    i("max_processors", p.max_processors);
    s("parallel_path", p.parallel_path);
    s("ckpt_dir", p.ckpt_dir);
    s("ckpt_file", p.ckpt_file);
    s("restart_from_ckpt", p.restart_from_ckpt);
    s("restart_on_same_nodes", p.restart_on_same_nodes);
    i("large_page", p.large_page);
    s("rset", p.rset);
    i("mcm_allocation", p.mcm_allocation);
    i("mcm_memory", p.mcm_memory);
    i("mcm_sni", p.mcm_sni);
    s("ckpt_execute_dir", p.ckpt_execute_dir);
    // The position in these arrays becomes part of the printed name: req0 and prf0 are the
    // architecture, req11 and prf11 the free-form text. Both must keep the same order, and the
    // loop's 12 must match their length.
    const std::string *req[] = {&p.req_arch,         &p.req_opsys,        &p.req_disk,         &p.req_memory,
                                &p.req_large_memory, &p.req_total_memory, &p.req_machine,      &p.req_feature,
                                &p.req_pool,         &p.req_version,      &p.req_connectivity, &p.req_other};
    const std::string *prf[] = {&p.prf_arch,         &p.prf_opsys,        &p.prf_disk,         &p.prf_memory,
                                &p.prf_large_memory, &p.prf_total_memory, &p.prf_machine,      &p.prf_feature,
                                &p.prf_pool,         &p.prf_version,      &p.prf_connectivity, &p.prf_other};
    for (int k = 0; k < 12; ++k) {
        s(("req" + std::to_string(k)).c_str(), *req[k]);
        s(("prf" + std::to_string(k)).c_str(), *prf[k]);
    }
    s("start_date", p.start_date);
    s("start_time", p.start_time);
    s("hold", p.hold);
    s("restart", p.restart);
    i("checkpoint", p.checkpoint);
    s("cpu_limit", p.cpu_limit);
    s("file_limit", p.file_limit);
    s("stack_limit", p.stack_limit);
    s("rss_limit", p.rss_limit);
    s("data_limit", p.data_limit);
    s("core_limit", p.core_limit);
    s("job_cpu_limit", p.job_cpu_limit);
    s("wall_clock_limit", p.wall_clock_limit);
    s("job_type", p.job_type);
    i("job_type_code", p.job_type_code);
    s("node_usage", p.node_usage);
    i("min_nodes", p.min_nodes);
    i("max_nodes", p.max_nodes);
    s("tasks_per_node", p.tasks_per_node);
    s("total_tasks", p.total_tasks);
    s("task_geometry", p.task_geometry);
    i("blocking_kind", p.blocking_kind);
    s("blocking", p.blocking);
    i("node_model", p.node_model);
    net("net_mpi", p.net_mpi);
    net("net_komi", p.net_komi);
    net("net_pvm", p.net_pvm);
    i("mpi_komi", p.mpi_komi);
    s("consumable_resources", p.consumable_resources);
    s("ckpt_time_limit", p.ckpt_time_limit);
    s("image_size", p.image_size);
    s("bulkxfer", p.bulkxfer);
    s("env_copy", p.env_copy);
    s("cluster_list", p.cluster_list);
    l("cluster_output_files", p.cluster_output_files);
    l("cluster_input_files", p.cluster_input_files);
    l("script", p.script);
    return o;
}

void bld_platform(std::string &arch, std::string &opsys) {
    // As the execute node reports its platform.
    struct utsname u;
    // u holds usable data only if uname succeeded, so the result is remembered for the fallback
    // below.
    bool known = uname(&u) == 0;
    char *a = param("ARCH");
    char *o = param("OPSYS");
    // The unquoted value is copied before the raw text is freed. A setting that is absent leaves
    // the string empty, and free accepts the null.
    arch = a ? config_unquote(a).c_str() : "";
    opsys = o ? config_unquote(o).c_str() : "";
    free(a);
    free(o);
    // The system's own answer only fills a gap: a configured ARCH or OPSYS wins, each on its own.
    // If neither source has a value the string stays empty.
    if (arch.empty() && known) arch = u.machine;
    if (opsys.empty() && known) opsys = u.sysname;
}

// ---- plain setters ----

#define ZV_STORE(fn, field) \
    void fn(const char *t) { set_string(cur().field, t); }
// These setters write to the current step without checking the text, and null or empty clears the
// field.
ZV_STORE(cmdSetSubmitHost, submit_host)
ZV_STORE(cmdSetExecutable, executable)
ZV_STORE(cmdSetParameters, arguments)
ZV_STORE(cmdSetStdin, input)
ZV_STORE(cmdSetStdout, output)
ZV_STORE(cmdSetStderr, error)
ZV_STORE(cmdSetNotifyUser, notify_user)
ZV_STORE(cmdSetStartDate, start_date)
ZV_STORE(cmdSetStartTime, start_time)
ZV_STORE(cmdSetClass, class_name)
ZV_STORE(cmdSetHold, hold)
ZV_STORE(cmdSetAccountNo, account_no)
ZV_STORE(cmdSetEnvironment, environment)
ZV_STORE(cmdSetShell, shell)
ZV_STORE(cmdSetGroup, group)
ZV_STORE(cmdSetStepName, step_name)
ZV_STORE(cmdSetDependency, dependency)
ZV_STORE(cmdSetComment, comment)
ZV_STORE(cmdSetResources, consumable_resources)
ZV_STORE(cmdSetCpuLimit, cpu_limit)
ZV_STORE(cmdSetFileLimit, file_limit)
ZV_STORE(cmdSetCoreLimit, core_limit)
ZV_STORE(cmdSetRssLimit, rss_limit)
ZV_STORE(cmdSetDataLimit, data_limit)
ZV_STORE(cmdSetStackLimit, stack_limit)
ZV_STORE(cmdSetJobCPULimit, job_cpu_limit)
ZV_STORE(cmdSetWallClockLimit, wall_clock_limit)
ZV_STORE(cmdSetParPath, parallel_path)
ZV_STORE(cmdSetCkptExecDir, ckpt_execute_dir)
ZV_STORE(cmdSetCkptLimit, ckpt_time_limit)
ZV_STORE(cmdSetMPINetType, net_mpi.network_type)
ZV_STORE(cmdSetKOMINetType, net_komi.network_type)
ZV_STORE(cmdSetPVMNetType, net_pvm.network_type)
#undef ZV_STORE

// Requirement and preference parts keep the text as given.
#define ZV_PART(fn, field) \
    void fn(const char *t) { cur().field = t ? t : ""; }
ZV_PART(cmdSetReqArchitecture, req_arch)
ZV_PART(cmdSetReqOpSys, req_opsys)
ZV_PART(cmdSetReqDisk, req_disk)
ZV_PART(cmdSetReqMemory, req_memory)
ZV_PART(cmdSetReqLargeMemory, req_large_memory)
ZV_PART(cmdSetReqTotalMemory, req_total_memory)
ZV_PART(cmdSetReqMachine, req_machine)
ZV_PART(cmdSetReqFeature, req_feature)
ZV_PART(cmdSetReqPool, req_pool)
ZV_PART(cmdSetReqZV_Version, req_version)
ZV_PART(cmdSetReqConnectivity, req_connectivity)
ZV_PART(cmdSetPrfArchitecture, prf_arch)
ZV_PART(cmdSetPrfOpSys, prf_opsys)
ZV_PART(cmdSetPrfDisk, prf_disk)
ZV_PART(cmdSetPrfMemory, prf_memory)
ZV_PART(cmdSetPrfLargeMemory, prf_large_memory)
ZV_PART(cmdSetPrfTotalMemory, prf_total_memory)
ZV_PART(cmdSetPrfMachine, prf_machine)
ZV_PART(cmdSetPrfFeature, prf_feature)
ZV_PART(cmdSetPrfPool, prf_pool)
ZV_PART(cmdSetPrfZV_Version, prf_version)
ZV_PART(cmdSetPrfConnectivity, prf_connectivity)
#undef ZV_PART

// ---- setters with rules ----

void cmdSetImageSize(const char *t) {
    // An empty text keeps the earlier size, unlike the plain setters, where it clears the field.
    if (!empty(t)) set_string(cur().image_size, t);
}

void cmdSetNumber(const char *t) {
    // Empty keeps the earlier number here too. Other text goes through bld_atoix unchecked, so a
    // word without digits stores 0.
    if (!empty(t)) set_int_text(cur().number, t);
}

// Resolves links and relative parts through realpath, which fails for a path that does not exist;
// the result is then empty and the caller decides what to use instead.
std::string get_real_cwd(const char *path) {
    if (empty(path)) return "";
    char *r = realpath(path, nullptr);
    if (!r) return "";
    std::string s = r;
    free(r);
    return s;
}

void cmdSetWorkdir(const char *t) {
    // Must be resolved before the chdir below: a relative "sub" would otherwise be looked up
    // inside the directory just entered.
    std::string real = get_real_cwd(t);
    set_string(cur().initialdir, real.empty() ? t : real.c_str());
    // This moves the whole process, so relative paths used afterwards start from the new
    // directory. A failure is only logged; the step keeps the directory stored above.
    if (!empty(t) && chdir(t) != 0)
        xzelva_dprintf(0x20000, 0, 0, "Cannot change directories to %s, errno = %d\n", t, errno);
}

// Accepts 0 to 100. A larger number is cut to 100 with a message, and an empty text changes
// nothing.
void cmdSetPriority(const char *t) {
    if (empty(t)) return;
    BldProc &p = cur();
    int v = bld_atoix(t);
    if (v > 100) {
        xzelva_dprintf(LOG, 33, 177,
                       "2539-069 The maximum value for user priority, 100, is used instead of %1$s\n", t);
        p.user_priority = 100;
        return;
    }
    if (v >= 1) {
        p.user_priority = v;
        return;
    }
    // bld_atoix gives 0 for a word as well as for a zero, so the characters are tested too: "00"
    // and "-0" are accepted as priority 0, while "abc" falls through to the error.
    if (v == 0 && strspn(t, " +-0") == strlen(t)) {
        p.user_priority = 0;
        return;
    }
    xzelva_dprintf(LOG, 33, 175, "2539-067 User priority, %1$s, is not valid.  It is ignored.\n", t);
    // A refused value counts as an error only if no valid priority was set before; otherwise the
    // old one stays in force and is named in the log. The cast to long matches the %ld in the
    // message.
    if (p.user_priority >= 0)
        xzelva_dprintf(LOG, 33, 176, "2539-068 Previously set user priority value, %1$ld, is used.\n",
                       static_cast<long>(p.user_priority));
    else
        found_errors = 1;
}

void cmdSetLargePage(int n) { cur().large_page = n; }

namespace {
// Lower-cases and checks a choice; false when refused (the field then keeps its value).
bool choice(std::string &field, const char *t, std::initializer_list<const char *> allowed) {
    // The stored form is lower case, so "YES" ends up in the record as "yes". An empty text clears
    // the field and counts as accepted.
    std::string v = lower(t);
    if (v.empty()) {
        field.clear();
        return true;
    }
    for (const char *a : allowed)
        if (v == a) {
            field = v;
            return true;
        }
    return false;
}
}  // namespace

void cmdSetBulkXfer(const char *t) {
    if (!choice(cur().bulkxfer, t, {"yes", "no"}))
        xzelva_dprintf(LOG, 33, 309, "2539-125 %1$s is not a valid Bulk Transfer option. It is ignored.\n",
                       t);
}

void cmdSetCopyEnv(const char *t) {
    if (!choice(cur().env_copy, t, {"all", "master"}))
        xzelva_dprintf(LOG, 33, 310, "2539-126 %1$s is not a valid Copy Environment option. It is ignored.\n",
                       t);
}

void cmdSetNodeUsage(const char *t) {
    // The field keeps its earlier value on refusal, but found_errors is raised, which the bulk
    // transfer and copy environment setters do not do.
    if (!choice(cur().node_usage, t, {"shared", "not_shared", "slice_not_shared"})) {
        xzelva_dprintf(LOG, 33, 205, "2539-097 Node Usage, %1$s, is not valid.  It is ignored.\n", t);
        found_errors = 1;
    }
}

void cmdSetRset(const char *t) {
    set_string(cur().rset, t);
    // The comparison ignores case, although the record keeps the text as typed. Any other value,
    // including an empty one, passes false.
    bld_sensitize_mcm(lower(t) == "rset_mcm_affinity");
}

void cmdSetJobType(int code) {
    BldProc &p = cur();
    // The numeric code is what the checkpoint rules test: bldManageCkpt treats code 2, pvm3, as
    // having no checkpoint.
    p.job_type_code = code;
    if (code == 0) p.job_type = "serial";
    if (code == 1) p.job_type = "parallel";
    if (code == 2) p.job_type = "pvm3";
}

void cmdSetNotification(int n) {
    // Codes outside 0 to 4 are dropped silently and the earlier choice stays.
    if (n >= 0 && n <= 4) cur().notification = n;
}

// Brings Restart and the checkpoint controls into line with the record. It runs after each change
// to the checkpoint or restart-from-checkpoint setting, and picks control state 1 for an active
// checkpoint, 2 for a restart from one without that, and 0 for neither.
void bldManageCkpt() {
    BldProc &p = cur();
    if (p.checkpoint != 0 && p.job_type_code != 2) {
        // Only an explicit "no" conflicts; an unset restart is left alone. The record is corrected
        // before set_toggles is called and the user is told.
        if (p.restart == "no") {
            cmdSetRestart(1);
            set_toggles();
            bld_dialog(
                3, "Reset_restart",
                bld_catalog(2, 288,
                            "Because the values yes or interval for Checkpoint and no for Restart conflict, "
                            "Restart has been reset to yes."),
                237);
        }
        bld_ckpt_controls(1);
    } else {
        bld_ckpt_controls(strcasecmp(p.restart_from_ckpt.c_str(), "yes") == 0 ? 2 : 0);
    }
}

void cmdSetCheckpoint(int n) {
    cur().checkpoint = n;
    bldManageCkpt();
}

// Only stores the value. It must not call bldManageCkpt, which itself calls this function to
// resolve a conflict.
void cmdSetRestart(int v) { cur().restart = v ? "yes" : "no"; }

void cmdSetRestartCkpt(int n) {
    // -1 means no choice and is stored as an empty text, which differs from an explicit "no".
    cur().restart_from_ckpt = n == -1 ? "" : n == 0 ? "no" : "yes";
    bldManageCkpt();
}

void cmdSetSameNodes(int n) { cur().restart_on_same_nodes = n == -1 ? "" : n == 0 ? "no" : "yes"; }

void cmdSetNodeModel(int n) { cur().node_model = n; }

void cmdSetNetMPI_KOMI(int flag) { cur().mpi_komi = flag; }

void cmdSetBlocking(int n) {
    // Choice 1 is stored as kind 0, while 2 and 3 keep their number. Kind 2 is the one for which
    // cmdSetBlockingInteger demands a value. Other codes change nothing.
    if (n == 1) cur().blocking_kind = 0;
    if (n == 2 || n == 3) cur().blocking_kind = n;
}

void bld_set_mcm(int option) {
    BldProc &p = cur();
    // One run of option numbers serves three settings, and the number is stored as it is, without
    // subtracting the start of its range: the second sni option is kept as 4, not 1.
    if (option >= 0 && option <= 2) p.mcm_memory = option;
    if (option >= 3 && option <= 5) p.mcm_sni = option;
    if (option == 6 || option == 7) p.mcm_allocation = option;
}

// ---- network ----

void cmdSetNet(const char *name) {
    BldProc &p = cur();
    std::string n = name ? name : "";
    // An empty name drops all three networks, while a known name adds one and leaves the others
    // chosen. Names are case-sensitive, and an unknown one is ignored.
    if (n.empty()) {
        p.net_mpi.protocol.clear();
        p.net_komi.protocol.clear();
        p.net_pvm.protocol.clear();
    } else if (n == "MPI") {
        p.net_mpi.protocol = n;
    } else if (n == "KOMI") {
        p.net_komi.protocol = n;
    } else if (n == "PVM") {
        p.net_pvm.protocol = n;
    }
}

// Clears the protocol only; usage, mode, level and instances stay in the record. The protocol
// alone decides whether a network counts as chosen in a_protocol_is_chosen.
void cmdClearNet(const char *name) {
    BldProc &p = cur();
    std::string n = name ? name : "";
    if (n == "MPI") p.net_mpi.protocol.clear();
    if (n == "KOMI") p.net_komi.protocol.clear();
    if (n == "PVM") p.net_pvm.protocol.clear();
}

void cmdSetNetUsage1(int i) {
    BldProc &p = cur();
    NetSetting *s[] = {&p.net_mpi, &p.net_komi, &p.net_pvm};
    // Two codes per network, shared first: for 3, 3 / 2 picks entry 1, net_komi, and the remainder
    // 1 means not_shared.
    if (i >= 0 && i <= 5) s[i / 2]->adapter_usage = i % 2 ? "not_shared" : "shared";
}

void cmdSetNetMode1(int i) {
    BldProc &p = cur();
    switch (i) {
        case 0:
            p.net_mpi.comm_mode = "IP";
            break;
        case 1:
            p.net_mpi.comm_mode = "US";
            break;
        case 2:
            p.net_komi.comm_mode = "IP";
            break;
        case 3:
            p.net_komi.comm_mode = "US";
            break;
        case 4:
            p.net_pvm.comm_mode = "IP";
            break;
        // The PVM network takes no US mode, so the request is logged and its earlier mode stays.
        case 5:
            xzelva_dprintf(0x20000, 0, 0, "Cannot set US Mode for network.PVM\n");
            break;
        default:
            break;
    }
}

void cmdSetNetSClass1(int i) {
    BldProc &p = cur();
    static const char *lv[] = {"low", "average", "high"};
    if (i >= 0 && i <= 2) p.net_mpi.comm_level = lv[i];
    // The second group of three codes repeats the levels for KOMI: 4 becomes index 1, "average".
    if (i >= 3 && i <= 5) p.net_komi.comm_level = lv[i - 3];
}

void cmdSetNetUsage(const char *t) {
    NetSetting *s;
    std::string v = tagged_value(t, &s);
    // Without a known tag s is null and the record is left untouched.
    if (s) s->adapter_usage = v;
}

void cmdSetNetMode(const char *t) {
    NetSetting *s;
    std::string v = tagged_value(t, &s);
    if (s) s->comm_mode = v;
}

void cmdSetNetSClass(const char *t) {
    NetSetting *s;
    std::string v = tagged_value(t, &s);
    // A level is kept for MPI and KOMI only; one tagged for PVM is dropped without a message.
    if (!s || s == &cur().net_pvm) return;
    if (!s->comm_mode.empty() && s->comm_mode != "US")
        xzelva_dprintf(LOG, 33, 277,
                       "2539-195  Cannot set communication level with a communication mode of IP. It is "
                       "ignored.\n");
    s->comm_level = v;
}

namespace {
void instances(NetSetting &s, const char *t) {
    if (empty(t)) return;
    // "max" is accepted in any case and stored as typed; numbers are kept as text too, so readers
    // of the field must handle both forms.
    if (lower(t) == "max") {
        s.instances = t;
        return;
    }
    // Non-numeric words convert to 0 and are refused here together with zero and negative numbers;
    // the earlier value stays.
    if (bld_atoix(t) < 1) {
        xzelva_dprintf(LOG, 33, 302, "2539-108 Instances, %1$s, is not valid.  It is ignored.\n", t);
        found_errors = 1;
        return;
    }
    s.instances = t;
}
}  // namespace

void cmdSetMpiInstances(const char *t) { instances(cur().net_mpi, t); }
void cmdSetKomiInstances(const char *t) { instances(cur().net_komi, t); }

// ---- free-form requirement and preference ----

void cmdSetRequirement(const char *t) {
    BldProc &p = cur();
    // Cleared before the checks, so a refused line leaves no requirement at all rather than the
    // previous one.
    p.req_other.clear();
    // The count stays in the global after the call, even when the line is refused below.
    found_adapter = count_adapter(t);
    if (found_adapter >= 2) {
        xzelva_dprintf(
            LOG, 33, 215,
            "2539-136  Adapter can only occur once in a valid Requirements line.  The Requirements "
            "line is ignored.\n");
        return;
    }
    // An adapter requirement and a network protocol exclude each other. Only protocols already in
    // the record are seen here, and the network setters above do not make the reverse test.
    if (found_adapter == 1 && a_protocol_is_chosen()) {
        bld_dialog(1, "error",
                   bld_catalog(33, 233, "2539-154  Cannot set both Adapter Requirement and Network."), 198);
        return;
    }
    p.req_other = t ? t : "";
}

void cmdSetPreference(const char *t) {
    BldProc &p = cur();
    p.prf_other.clear();
    // A single mention is enough to refuse the whole line, and since the field has just been
    // cleared nothing of the old preference remains.
    if (count_adapter(t) > 0) {
        bld_dialog(1, "error",
                   bld_catalog(34, 209, "2539-130 Adapter preference is not supported.  It is ignored."),
                   194);
        return;
    }
    p.prf_other = t ? t : "";
}

// ---- processors, nodes, tasks ----

void cmdSetMinProc(const char *t) {
    BldProc &p = cur();
    if (empty(t)) {
        // -1 marks a number that was not given, which keeps it apart from 0.
        p.min_processors = -1;
        return;
    }
    int v = bld_atoix(t);
    // Only 1 and above is stored without complaint; words count as 0 through bld_atoix and go on
    // to the message below.
    if (v >= 1) {
        p.min_processors = v;
        return;
    }
    xzelva_dprintf(LOG, 33, 203,
                   "2539-095 Minimum number of processors, %1$s, is not valid.  It is ignored.\n", t);
    found_errors = 1;
    if (v == 0) p.max_processors = 0;  // as the window has always done
}

void cmdSetMaxProc(const char *t) {
    BldProc &p = cur();
    if (empty(t)) {
        p.max_processors = -1;
        return;
    }
    int v = bld_atoix(t);
    if (v >= 1) {
        p.max_processors = v;
        return;
    }
    xzelva_dprintf(LOG, 33, 204,
                   "2539-096 Maximum number of processors, %1$s, is not valid.  It is ignored.\n", t);
    found_errors = 1;
    if (v == 0) p.max_processors = 0;
}

namespace {
// Shared by both node setters, so whichever of them meets the conflict first shows the dialog and
// the other stays quiet.
void node_order_error() {
    if (saw_XEMSG089) return;
    bld_dialog(1, "error", bld_catalog(33, 197, "2539-089 Min # of Nodes must be less than Max # of Nodes."),
               199);
    saw_XEMSG089 = 1;
    found_errors = 1;
}
}  // namespace

void cmdSetMinNode(const char *t) {
    BldProc &p = cur();
    if (empty(t)) {
        p.min_nodes = -1;
        return;
    }
    int v = bld_atoix(t);
    if (v < 1) {
        xzelva_dprintf(LOG, 33, 199,
                       "2539-091 Minimum number of nodes, %1$s, is not valid.  It is ignored.\n", t);
        // A text that converts to 0 sets the bound to 0, while a negative number leaves it as it
        // was; both raise found_errors.
        if (v == 0) p.min_nodes = 0;
        found_errors = 1;
        return;
    }
    // Until the nodes window exists the record's other bound stands for its field.
    if (p.node_model == 1 && p.max_nodes > 0 && p.max_nodes < v) node_order_error();
    // The value is stored even after an order conflict: with a maximum of 4, a minimum of 6 brings
    // the dialog and is still kept, so that the user can correct either field.
    p.min_nodes = v;
}

void cmdSetMaxNode(const char *t) {
    BldProc &p = cur();
    if (empty(t)) {
        p.max_nodes = -1;
        return;
    }
    int v = bld_atoix(t);
    if (v < 1) {
        xzelva_dprintf(LOG, 33, 200,
                       "2539-092 Maximum number of nodes, %1$s, is not valid.  It is ignored.\n", t);
        if (v == 0) p.max_nodes = 0;
        found_errors = 1;
        return;
    }
    // The mirror of the test in cmdSetMinNode, needed because the two bounds may arrive in either
    // order. It applies to node model 1 only and skips a minimum that is unset or 0.
    if (p.node_model == 1 && p.min_nodes > 0 && p.min_nodes > v) node_order_error();
    p.max_nodes = v;
}

void cmdSetTasksPerNode(const char *t) {
    BldProc &p = cur();
    if (empty(t)) {
        p.tasks_per_node.clear();
        return;
    }
    int v = bld_atoix(t);
    if (v < 1) {
        xzelva_dprintf(LOG, 33, 201, "2539-093 Tasks Per Node, %1$s, is not valid.  It is ignored.\n", t);
        if (v == 0) p.tasks_per_node = t;
        found_errors = 1;
        return;
    }
    // Kept as text, so an empty string can stand for a value that was not given.
    p.tasks_per_node = t;
}

namespace {
void needs_another(const char *what, const char *other) {
    if (saw_XEMSG182) return;
    bld_dialog(
        1, "error",
        bld_catalog(33, 262, "2539-182 When %1$s is specified, %2$s must also be specified.", what, other),
        219);
    saw_XEMSG182 = 1;
    found_errors = 1;
}
void blocking_exceeds(int blocking, const char *tasks) {
    if (saw_XEMSG181) return;
    bld_dialog(
        1, "error",
        bld_catalog(33, 261, "2539-181 The value for blocking (%1$d) exceeds the number of tasks (%2$s).",
                    blocking, tasks),
        220);
    saw_XEMSG181 = 1;
    found_errors = 1;
}
}  // namespace

// Stores the number of tasks and then compares it with what depends on it: the blocking value
// under node model 3, the number of nodes under the other models. The text is already stored when
// a conflict is reported.
void cmdSetTotalTasks(const char *t) {
    BldProc &p = cur();
    if (empty(t)) {
        p.total_tasks.clear();
        // Blocking needs a total to divide, so clearing the total under this model is reported at
        // once.
        if (p.node_model == 3) needs_another("Blocking", "Total Tasks");
        return;
    }
    int n = bld_atoix(t);
    if (n < 1) {
        xzelva_dprintf(LOG, 33, 202, "2539-094 Total Tasks, %1$s, is not valid.  It is ignored.\n", t);
        if (n == 0) p.total_tasks = t;
        found_errors = 1;
        return;
    }
    p.total_tasks = t;
    if (p.node_model == 3) {
        // Only kind 2 carries an integer to compare. With blocking 8 and a total of 4 the error
        // names both numbers; equal values pass.
        if (p.blocking_kind == 2 && !p.blocking.empty() && bld_atoix(p.blocking.c_str()) > n)
            blocking_exceeds(bld_atoix(p.blocking.c_str()), t);
        return;
    }
    // Works out the largest number of nodes the step may ask for; -1 means neither bound is given
    // and can never exceed n. With a minimum of 2, a maximum of 8 and 4 tasks, count is 8 and the
    // error is logged. With only a minimum, that minimum is used.
    int count = -1;
    if (p.max_nodes < 0) {
        if (p.min_nodes >= 0) count = p.min_nodes;
    } else {
        count = std::max(p.max_nodes, p.min_nodes < 0 ? 1 : p.min_nodes);
    }
    if (count > n) {
        xzelva_dprintf(LOG, 33, 206,
                       "2539-098 The number of nodes (%1$d) exceeds the number of tasks (%2$s).\n", count, t);
        found_errors = 1;
    }
}

// The counterpart of the blocking test in cmdSetTotalTasks. The text is stored first and then
// checked, so it stays in the record even when a message appears. An empty text is an error only
// while kind 2 is selected.
void cmdSetBlockingInteger(const char *t) {
    BldProc &p = cur();
    set_string(p.blocking, t);
    if (!empty(t)) {
        if (p.total_tasks.empty())
            needs_another("Blocking", "Total Tasks");
        else if (bld_atoix(p.total_tasks.c_str()) < bld_atoix(t))
            blocking_exceeds(bld_atoix(t), p.total_tasks.c_str());
    } else if (p.blocking_kind == 2 && !saw_XEMSG192) {
        bld_dialog(1, "error", bld_catalog(33, 272, "2539-192 A value is required for Blocking Integer."),
                   221);
        saw_XEMSG192 = 1;
        found_errors = 1;
    }
}

void cmdSetTaskGeometry(const char *t) {
    // The geometry is checked against the current step before it is stored, and only a result of 0
    // lets it through.
    if (build_check_geometry(&cur(), t, 0) == 0) set_string(cur().task_geometry, t);
}

void cmdSetCkptFile(const char *t) {
    // Must be stored before the check, which reads file, directory, class and initialdir from the
    // record and not from its arguments.
    set_string(cur().ckpt_file, t);
    if (!empty(t)) ckpt_path_check();
}

void cmdSetCkptDir(const char *t) {
    set_string(cur().ckpt_dir, t);
    // The directory is part of the full path, so changing it can make a file name accepted earlier
    // too long. Clearing it skips the check.
    if (!empty(t)) ckpt_path_check();
}

void cmdSetJobName(const char *t) {
    bld_ensure_first();
    // The name belongs to the whole job, so it goes to the first step whichever step is current.
    // The old value is looked at before it is overwritten, to choose between the two messages.
    if (!First_Proc->job_name.empty())
        xzelva_dprintf(LOG, 33, 100, "Resetting Job Name to %1$s\n", t ? t : "");
    else
        xzelva_dprintf(LOG, 33, 101, "Setting Job Name to %1$s\n", t ? t : "");
    set_string(First_Proc->job_name, t);
}

void cmdSetCluster(const char *t) {
    bld_ensure_first();
    xzelva_dprintf(LOG, 33, 312, "Setting cluster list to %1$s\n", t ? t : "");
    // Like the job name, the cluster list is held by the first step only.
    set_string(First_Proc->cluster_list, t);
}

void cmdSetClusterOut(const char *t) {
    BldProc &p = cur();
    if (empty(t)) {
        // This setter handles only the first entry of the list. Clearing it moves the rest up:
        // "a", "b" becomes "b". On an empty list nothing happens, which the test ensures because
        // erasing from an empty vector is undefined.
        if (!p.cluster_output_files.empty()) p.cluster_output_files.erase(p.cluster_output_files.begin());
        return;
    }
    if (p.cluster_output_files.empty())
        p.cluster_output_files.push_back(t);
    else
        p.cluster_output_files[0] = t;
}

void cmdSetClusterIn(const char *t) {
    BldProc &p = cur();
    if (empty(t)) {
        if (!p.cluster_input_files.empty()) p.cluster_input_files.erase(p.cluster_input_files.begin());
        return;
    }
    // Replaces the first entry or creates it; further entries in the list are not touched.
    if (p.cluster_input_files.empty())
        p.cluster_input_files.push_back(t);
    else
        p.cluster_input_files[0] = t;
}
