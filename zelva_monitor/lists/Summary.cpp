// The configuration summary the menus and panes read, and the command layer's start.
#include <fcntl.h>
#include <grp.h>
#include <strings.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "Runner.h"
#include "api/GuiCalls.h"
#include "config/Stanza.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "config/ZvMachineConfig.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "text/zvstring.h"
#include "xzelva.h"

// Turns the parsed configuration into the plain records the interface reads: config_info for the
// cluster, this_user for the person running it and builder_info for the job builder's choices.
// cmd_init is the entry: it gets the configuration through ApiProcess and calls init_params, or
// takes a ready ConfigInfo, and then corrects the column widths in app_data. The user's record
// copies the administrator flag from config_info, so the cluster summary has to be loaded first.
// The char * getters return heap copies that the caller frees. Separately, a background package
// query is started once and its answer kept for later questions.
ConfigInfo config_info;
int Is_Torvane_Administrator = 0;

UserInfo this_user;
// Set only when cmd_init obtained the configuration itself; a preset leaves it as it was.
bool Config_From_Library = false;
BuilderInfo builder_info;

namespace {

std::vector<std::string> strings_of(const SimpleVector<string> &v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); ++i) out.push_back(v[i].c_str());
    return out;
}

bool in(const std::vector<std::string> &v, const char *name) {
    for (auto &x : v)
        if (x == name) return true;
    return false;
}

// A null stanza gives an empty list, so the result of a failed lookup can be passed straight in.
std::vector<std::string> stanza_list(const Stanza *s, const char *key) {
    return s ? strings_of(s->getList(key)) : std::vector<std::string>();
}

// A configured machine is listed when daemons run there: not submit-only, daemons started, and a
// job queue daemon or an execute-node daemon configured.
bool listed_machine(const char *name) {
    ZvMachineConfig *m = ZvConfig::machine(name);
    // A machine lookup that succeeds is not enough: without a stanza of its own the machine stays
    // off the list.
    if (!m || !m->has_stanza) return false;
    return !m->submit_only && m->start_daemons && (m->schedd_runs_here || m->startd_runs_here);
}

}  // namespace

// Returns -1 without a cluster, otherwise the administrator flag, 0 or 1. The lists are emptied or
// replaced, so the same record can be loaded again without doubling its entries.
int load_config_info(ConfigInfo &ci) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return -1;
    ci.security_mechanism = c->security_mechanism.c_str();
    ci.security_cxsec = !strcasecmp(c->security_mechanism.c_str(), "CXSEC");
    if (ci.security_cxsec) {
        // Only the first missing keyword is named: with both groups empty the message speaks of
        // SEC_ADMIN_GROUP, and SEC_SERVICES_GROUP comes up on the next start.
        const char *kw = c->sec_admin_group.empty()      ? "SEC_ADMIN_GROUP"
                         : c->sec_services_group.empty() ? "SEC_SERVICES_GROUP"
                                                         : nullptr;
        if (kw) {
            xzelva_dprintf(0x83, 8, 35,
                           "%1$s: 2512-191 %2$s is enabled for this Zelvane cluster. The %3$s keyword of the "
                           "configuration file must be assigned a value.\n",
                           MyName, "CXSEC", kw);
            exit(1);
        }
    }
    // No DCE on this platform: the commands refuse such a configuration themselves.
    ci.dce = 0;
    ci.dce_admin_group.clear();
    ci.machines.clear();
    for (int i = 0; i < c->machine_list.size(); ++i)
        if (listed_machine(c->machine_list[i].c_str())) ci.machines.push_back(c->machine_list[i].c_str());
    ci.central_managers = strings_of(c->central_managers);
    // The first configured manager is the primary one; an empty string here is what makes
    // init_params give up.
    ci.central_manager = ci.central_managers.empty() ? "" : ci.central_managers[0];
    ci.cm_port = c->negotiator_port;
    ZvMachineConfig *local = ZvConfig::localMachine();
    // Without a local machine entry these four values keep what they held before, including the
    // directory the runner takes programs from.
    if (local) {
        runner_bin_dir = local->bin_dir.c_str();
        ci.cm_record_location = local->log_dir.c_str();
        ci.name_service = local->name_service;
        ci.master_program = local->master.c_str();
    }
    int admin = 0;
    if (ci.security_cxsec) {
        admin = 1;  // the machine query corrects this later
    } else {
        for (int i = 0; i < c->admin_list.size(); ++i)
            if (!strcmp(c->admin_list[i].c_str(), MyUserName)) admin = 1;
    }
    ci.admin = admin;
    ci.schedd_hosts = strings_of(c->schedd_hosts);
    ci.scheduler_type = enum_to_string(c->schedulerType());
    // Inverted on the way: a configured 1 gives 0, and every other value gives 1.
    ci.config_switch = c->gui_config_switch == 1 ? 0 : 1;
    ci.cluster_value = 0;
    ci.consumable_cpus_check = c->consumable_cpus_check;
    ci.multicluster = 1;
    ci.local_cluster.clear();
    ci.clusters.clear();
    if (ZvMCluster *mc = c->getMCluster()) {
        if (mc->flag == 0) ci.multicluster = 0;
        ci.local_cluster = mc->name.c_str();
        // Null entries in the cluster list are skipped, so clusters may be shorter than mclusters.
        for (ZvMCluster *r : c->mclusters)
            if (r) ci.clusters.push_back(r->name.c_str());
    }
    return admin;
}

int xze_get_config(const char *) { return load_config_info(config_info) < 0 ? -1 : 0; }

int xze_userInList(const char *user, const std::vector<std::string> &include,
                   const std::vector<std::string> &exclude) {
    // With neither list configured everybody is accepted. The include list is searched before the
    // exclude list, so a name that stands in both is accepted.
    if (include.empty() && exclude.empty()) return 1;
    if (in(include, user)) return 1;
    return in(exclude, user) ? 0 : 1;
}

int xze_userInGroup(const char *user, const char *group, const std::vector<std::string> &include,
                    const std::vector<std::string> &exclude) {
    // The user's own name is tried first; after that the reserved word "Unix_Group" decides
    // whether system membership may count. With include "Unix_Group" and exclude "bob", bob fails
    // the first test, the word passes the second, and bob is accepted if the system's group lists
    // him.
    if (xze_userInList(user, include, exclude)) return 1;
    if (!xze_userInList("Unix_Group", include, exclude)) return 0;
    struct group gr, *res = nullptr;
    std::vector<char> buf(16384);
    // getgrnam_r reports an unknown group by returning 0 with a null result, so both are tested; a
    // failed lookup counts as not being a member.
    if (getgrnam_r(group, &gr, buf.data(), buf.size(), &res) != 0 || !res) return 0;
    for (char **m = res->gr_mem; m && *m; ++m)
        if (!strcmp(*m, user)) return 1;
    return 0;
}

// The three fields are reset first, so another user's answers never mix with these. Administration
// and use are separate questions: a user may administer a class without being allowed to submit to
// it, and the other way round.
void xze_set_user_class(const char *user) {
    this_user.class_admin = 0;
    this_user.admin_classes.clear();
    this_user.classes.clear();
    for (Stanza *s : ZvConfig::select_tree(STANZA_CLASS)) {
        const char *name = s->label().c_str();
        if (in(stanza_list(s, "admin"), user)) {
            this_user.class_admin = 1;
            this_user.admin_classes.push_back(name);
        }
        if (xze_userInList(user, stanza_list(s, "include_users"), stanza_list(s, "exclude_users")))
            this_user.classes.push_back(name);
    }
}

// Works as xze_set_user_class does, except that use of a group may also come from membership in
// the system's group of the same name.
void xze_set_user_group(const char *user) {
    this_user.group_admin = 0;
    this_user.admin_groups.clear();
    this_user.groups.clear();
    for (Stanza *s : ZvConfig::select_tree(STANZA_GROUP)) {
        const char *name = s->label().c_str();
        if (in(stanza_list(s, "admin"), user)) {
            this_user.group_admin = 1;
            this_user.admin_groups.push_back(name);
        }
        if (xze_userInGroup(user, name, stanza_list(s, "include_users"), stanza_list(s, "exclude_users")))
            this_user.groups.push_back(name);
    }
}

void xze_set_user_dce_name() { this_user.dce_principal.clear(); }

// Needs config_info to be loaded, because the administrator flag is copied from it. The record is
// replaced as a whole before the class and group passes fill their own parts.
void set_user_info() {
    this_user = UserInfo{};
    this_user.name = MyUserName;
    this_user.admin = config_info.admin;
    xze_set_user_class(MyUserName);
    xze_set_user_group(MyUserName);
    xze_set_user_dce_name();
}

// Rebuilds builder_info from nothing on each call. A null user is looked up as an empty name.
int xze_get_builder_config(const char *user) {
    builder_info = BuilderInfo{};
    // Appends the labels of one kind of stanza to a list, leaving out "default" and whatever skip
    // accepts. It does not clear the list, which lets two kinds of network stanza share one.
    auto names = [](int kind, std::vector<std::string> &out, bool (*skip)(const std::string &)) {
        for (Stanza *s : ZvConfig::select_tree(kind)) {
            std::string n = s->label().c_str();
            if (n == "default" || (skip && skip(n))) continue;
            out.push_back(n);
        }
    };
    names(STANZA_FEATURE, builder_info.features, nullptr);
    names(STANZA_POOL, builder_info.pools, nullptr);
    char *a = xze_get_arch(nullptr), *o = xze_get_opsys(nullptr);
    builder_info.arch = a ? a : "";
    builder_info.opsys = o ? o : "";
    // Both strings are strdup copies, and builder_info has taken its own by now.
    free(a);
    free(o);
    Stanza *u = ZvConfig::find_stanza(user ? user : "", STANZA_USER);
    // The default stanza stands in only when the user has none; a user stanza without a
    // default_class does not fall back to it.
    if (!u) u = ZvConfig::find_stanza("default", STANZA_USER);
    std::vector<std::string> dc = stanza_list(u, "default_class");
    if (!dc.empty()) builder_info.default_class = dc[0];
    // Drops labels made of "sn" and a digit: "sn0" goes, while "sn" and "snx" stay. The network
    // names added next are not filtered this way.
    names(STANZA_NETWORK, builder_info.networks, [](const std::string &n) {
        return n.size() > 2 && n[0] == 's' && n[1] == 'n' && isdigit(static_cast<unsigned char>(n[2]));
    });
    names(STANZA_NETWORK_NAME, builder_info.networks, nullptr);
    builder_info.networks.push_back("sn_all");
    builder_info.networks.push_back("sn_single");
    ZvCluster *c = ZvConfig::this_cluster;
    if (c) {
        // Compares without regard to case, so "Memory" and "memory" count as one resource and the
        // spelling met first is kept.
        auto taken = [&](const std::string &n) {
            for (auto &r : builder_info.resources)
                if (!strcasecmp(r.c_str(), n.c_str())) return true;
            return false;
        };
        for (int i = 0; i < c->schedule_by_resources.size(); ++i) {
            std::string n = c->schedule_by_resources[i].c_str();
            if (!strcasecmp(n.c_str(), "RDMA") || taken(n)) continue;
            builder_info.resources.push_back(n);
            // resources and resource_flags run in parallel and must grow together. The flag is 1
            // for a resource that is scheduled by and 0 for a floating one; as this loop runs
            // first, a resource named in both lists gets 1.
            builder_info.resource_flags.push_back(1);
        }
        for (auto &f : c->floating_resources) {
            std::string n = f.name.c_str();
            if (!strcasecmp(n.c_str(), "RDMA") || taken(n)) continue;
            builder_info.resources.push_back(n);
            builder_info.resource_flags.push_back(0);
        }
    }
    names(STANZA_GROUP, builder_info.groups, nullptr);
    if (u) {
        std::vector<std::string> dg = stanza_list(u, "default_group");
        // The user's default group is offered even if it has no stanza, but not twice.
        if (!dg.empty() && !in(builder_info.groups, dg[0].c_str())) builder_info.groups.push_back(dg[0]);
    }
    // A blank entry closes the list, so it is never empty.
    builder_info.groups.push_back(" ");
    return 0;
}

// The result is a heap copy even for the fixed words, so the caller frees it in every case. States
// 5 and 6 have no word of their own and read "Unknown".
char *xze_ScheddStateToChar(int state) {
    switch (state) {
        case 0:
            return strdup("Avail");
        case 1:
            return strdup("Drained");
        case 2:
            return strdup("Draining");
        case 3:
            return strdup("Flushed");
        case 4:
            return strdup("Flushing");
        case 7:
            return strdup("Down");
        default:
            return strdup("Unknown");
    }
}

// Of the named machine, or of this one when no name is given.
namespace {
std::string machine_field(const char *machine, bool arch) {
    std::string name = machine ? machine : "";
    if (name.empty()) {
        if (ZvMachineConfig *m = ZvConfig::localMachine()) name = m->name.c_str();
    }
    std::string v;
    if (ZvMachine *m = name.empty() ? nullptr : Machine::get_machine(name.c_str()))
        v = arch ? m->architecture().c_str() : m->opsys().c_str();
    // The running system is asked only when the caller named no machine. For a named machine that
    // is not known the result stays empty, so this host's values are not passed off as another's.
    if (v.empty() && (!machine || !*machine)) {
        struct utsname u;
        if (uname(&u) == 0) v = arch ? u.machine : u.sysname;
    }
    return v;
}
}  // namespace

char *xze_get_arch(const char *machine) { return strdup(machine_field(machine, true).c_str()); }
char *xze_get_opsys(const char *machine) { return strdup(machine_field(machine, false).c_str()); }

char *xze_get_class_ckpt_dir(const char *class_name) {
    // The default class is used when the class has no stanza, not when its stanza lacks a
    // ckpt_dir; that gives whatever getString returns. The caller frees the copy.
    Stanza *s = ZvConfig::find_stanza(class_name ? class_name : "", STANZA_CLASS);
    if (!s) s = ZvConfig::find_stanza("default", STANZA_CLASS);
    return strdup(s ? s->getString("ckpt_dir").c_str() : "");
}

// The host part gives way first (its last kept character a "-"); a number part alone too long is cut.
void xze_trunc_reservation_id(char *id, int width) {
    // Works in place: the result is exactly width characters long and so shorter than the text it
    // replaces, which is why the buffer always has room for it.
    if (!id || width < 1) return;
    size_t len = strlen(id);
    if (len <= static_cast<size_t>(width)) return;
    std::string s = id;
    size_t dot = s.find('.');
    std::string tail = dot == std::string::npos ? std::string() : s.substr(dot);
    // The 2 keeps room for at least one host character and the "-". With width 10,
    // "c197blade.55.r" has the tail ".55.r" of 5, leaving 5 for the host: "c197b" becomes "c197-"
    // and the result is "c197-.55.r".
    if (dot != std::string::npos && tail.size() + 2 <= static_cast<size_t>(width)) {
        std::string host = s.substr(0, static_cast<size_t>(width) - tail.size());
        host.back() = '-';
        s = host + tail;
    } else {
        s.resize(static_cast<size_t>(width));
    }
    memcpy(id, s.c_str(), s.size() + 1);
}

// The memory is zeroed. Running out of memory ends the program, so a null result means only that
// size was 0.
void *xze_malloc(size_t size) {
    if (size == 0) {
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "Calling xze_malloc with size=0.\n");
        return nullptr;
    }
    void *p = calloc(1, size);
    if (!p) {
        xzelva_dprintf(0x81, 33, 154, "2539-043 Unable to malloc() %d bytes of memory.\n",
                       static_cast<int>(size));
        exit(1);
    }
    return p;
}

namespace {

// The order is that of app_data.job_len and job_label: an index means the same column in all
// three. The names appear in messages only.
const char *const job_len_names[27] = {"jobid_len",
                                       "job_name_len",
                                       "job_owner_len",
                                       "job_stime_len",
                                       "job_dh_len",
                                       "job_dd_len",
                                       "job_ds_len",
                                       "job_stat_len",
                                       "job_prio_len",
                                       "job_class_len",
                                       "job_group_len",
                                       "job_jt_len",
                                       "job_host_len",
                                       "job_nh_len",
                                       "job_nw_len",
                                       "job_dc_len",
                                       "job_cc_len",
                                       "job_a_len",
                                       "job_gu_len",
                                       "job_is_len",
                                       "job_rid_len",
                                       "job_scheduling_cluster_len",
                                       "job_submitting_cluster_len",
                                       "job_requested_cluster_len",
                                       "job_scheddhosts_len",
                                       "job_outbound_schedds_len",
                                       "job_submitting_user_len"};
const char *const mach_len_names[20] = {
    "mach_name_len", "mach_cpu_len",         "mach_schedstate_len", "mach_sca_len", "mach_inq_len",
    "mach_act_len",  "mach_startdstate_len", "mach_sta_len",        "mach_run_len", "mach_ldavg_len",
    "mach_idle_len", "mach_arch_len",        "mach_opsys_len",      "mach_mt_len",  "mach_nfw_len",
    "mach_d_len",    "mach_m_len",           "mach_v_len",          "mach_cm_len",  "mach_local_cluster_len"};

// Raises a width below floor, negative ones included, and reports it. With zero_stays a 0 is left
// alone, since heading leaves out a column of width 0.
void raise_width(int &len, const char *name, int floor, bool zero_stays) {
    if (zero_stays && len == 0) return;
    if (len >= floor) return;
    xzelva_dprintf(0x83, 33, 151,
                   "%1$s: 2539-038 value of %2$s is not valid, resetting from %3$ld to %4$ld.\n", MyName,
                   name, static_cast<long>(len), static_cast<long>(floor));
    len = floor;
}

void check_label(int len, const char *label, const char *name) {
    if (len == 0 || !label) return;
    // A negative width turns into a very large unsigned number here, so it brings no message about
    // a shortened label.
    if (strlen(label) > static_cast<size_t>(static_cast<unsigned>(len)))
        xzelva_dprintf(0x83, 33, 98, "%1$s: The length of label %2$s is shortened to %3$ld (%4$s).\n", MyName,
                       label, static_cast<long>(len), name);
}

}  // namespace

// The width and label rules of the list columns; the corrected widths stay in app_data.
void apply_column_rules(AppData &ad) {
    // The first column of each list cannot be hidden: a width of 0 is raised to the floor like any
    // other small one.
    raise_width(ad.job_len[0], "jobid_len", 24, false);
    // Columns 3 to 6 and 15 may be hidden with 0 but otherwise need 11 characters; a width of 8
    // becomes 11. The label checks follow the corrections, so they judge the final widths.
    for (int i : {3, 4, 5, 6, 15}) raise_width(ad.job_len[i], job_len_names[i], 11, true);
    raise_width(ad.mach_len[0], "mach_name_len", 8, false);
    for (int i = 0; i < 27; ++i) check_label(ad.job_len[i], ad.job_label[i], job_len_names[i]);
    for (int i = 0; i < 20; ++i) check_label(ad.mach_len[i], ad.mach_label[i], mach_len_names[i]);
}

// Ends the program when there is no cluster, no administration file or no central manager.
void init_params() {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c || c->admin_file.empty()) {
        xzelva_dprintf(0x83, 33, 152,
                       "2539-039 No ADMIN_FILE specified in Zelva_config.  Cannot start xzelva.\n");
        exit(1);
    }
    // The comparison with 0 turns a failed load, -1, into "not an administrator".
    Is_Torvane_Administrator = load_config_info(config_info) > 0;
    // The manager serving now, as this machine's daemons recorded it; else the first configured.
    std::string rec =
        config_info.cm_record_location.empty() ? std::string() : read_cm_rec(config_info.cm_record_location);
    config_info.cm_in_use = rec.empty() ? config_info.central_manager : rec;
    // Has to follow load_config_info, whose administrator flag it copies.
    set_user_info();
    if (config_info.central_manager.empty()) {
        xzelva_dprintf(0x83, 33, 153,
                       "2539-041 Can not get configuration information.  xzelva cannot continue\n");
        exit(1);
    }
}

// Run this before anything that reads config_info, this_user or the column widths. A preset takes
// the place of the whole configuration step, including the checks in init_params that can end the
// program.
void cmd_init(const AppData &, const ConfigInfo *preset) {
    // The message routine is set first, so that failures reported further down already go through
    // it.
    ExternDprintfRoutine = xtorvane_dprintf;
    DebugFlags |= D_FILES;
    if (preset) {
        config_info = *preset;
        set_user_info();
    } else {
        ApiProcess *p = ApiProcess::create(1);
        if (!p || p->setupStatus() < 0 || !p->configured()) {
            xzelva_dprintf(0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
            exit(1);
        }
        // Published only after the setup checks have passed.
        ApiProcess::theApiProcess = p;
        Config_From_Library = true;
        init_params();
    }
    // Done on both paths, since the widths come from app_data and not from the configuration.
    apply_column_rules(app_data);
    message_area.maximum = app_data.messageWindowMax;
}

namespace {

// Pads or cuts each label to its column's width and puts one blank between columns. Widths 4, 0, 6
// with labels "Id", "X", "Status" give "Id   Status": the hidden column leaves no gap behind.
std::string heading(const int *lens, String *labels, int n) {
    std::string h;
    for (int i = 0; i < n; ++i) {
        if (lens[i] <= 0) continue;
        std::string l = labels[i] ? labels[i] : "";
        l.resize(static_cast<size_t>(lens[i]), ' ');  // the list header cuts a longer label
        if (!h.empty()) h += ' ';
        h += l;
    }
    return h;
}

}  // namespace

std::string job_heading() { return heading(app_data.job_len, app_data.job_label, 27); }
std::string machine_heading() { return heading(app_data.mach_len, app_data.mach_label, 20); }

// The package listing tool by argument vector, once for every package the menus ask about: started
// early in the start-up, so that it runs while the display is opened; a package is installed when
// its line of the answer reads "<package> installed".
namespace {
// A package missing from this list is reported as not installed, because the query never asks
// about it. A new entry also has to be added to the execlp call.
const char *const probed_packages[] = {"default-jre-headless", "openjdk-17-jre-headless", "zelvane-tguides"};
// While a query is open, probe_pid and probe_fd belong to it; both go back to -1 when its answer
// has been read. From then on probe_done keeps a second query from starting.
pid_t probe_pid = -1;
int probe_fd = -1;
bool probe_done = false;
std::string probe_answer;
}  // namespace

// Does not wait, and may be called repeatedly. When the pipe or the fork fails nothing is
// recorded, so package_installed tries once more.
void start_package_probe() {
    if (probe_pid > 0 || probe_done) return;
    int fds[2];
    // Close-on-exec keeps other programs started meanwhile from inheriting the write end, which
    // would hold back the end of the answer.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        // The duplicate on descriptor 1 does not carry the close-on-exec flag, so it survives the
        // exec.
        dup2(fds[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        execlp("dpkg-query", "dpkg-query", "-W", "-f", "${Package} ${db:Status-Status}\n", probed_packages[0],
               probed_packages[1], probed_packages[2], static_cast<char *>(nullptr));
        // Reached only if the tool cannot be run. _exit leaves the parent's copied stdio buffers
        // and exit handlers alone; the empty answer then reads as nothing installed.
        _exit(127);
    }
    // The parent must give up its own write end, or the read loop would never see the end of the
    // answer.
    close(fds[1]);
    probe_pid = pid;
    probe_fd = fds[0];
}

// The first call blocks until the tool has finished; later calls only search the kept text. A
// query that could not be started is final too: every package then counts as not installed.
bool package_installed(const char *pkg) {
    if (!probe_done) {
        start_package_probe();
        if (probe_fd >= 0) {
            char buf[256];
            ssize_t n;
            // An interrupted read is tried again; n is -1 in that round, hence the test before
            // appending.
            while ((n = read(probe_fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0) probe_answer.append(buf, static_cast<size_t>(n));
            close(probe_fd);
            probe_fd = -1;
        }
        // The loop's reaper may have taken it already.
        int st;
        // Waiting comes after reading to the end, so the child cannot be stuck on a full pipe. If
        // it was reaped elsewhere, waitpid fails with something other than EINTR and the loop
        // ends.
        if (probe_pid > 0)
            while (waitpid(probe_pid, &st, 0) < 0 && errno == EINTR) {
            }
        probe_pid = -1;
        probe_done = true;
    }
    std::string want = std::string(pkg ? pkg : "") + " installed";
    size_t pos = 0;
    while (pos < probe_answer.size()) {
        size_t e = probe_answer.find('\n', pos);
        if (e == std::string::npos) e = probe_answer.size();
        // The whole line has to match, so a package whose status is "config-files" does not count,
        // nor does one whose name merely begins the same way.
        if (probe_answer.compare(pos, e - pos, want) == 0) return true;
        pos = e + 1;
    }
    return false;
}

bool java_installed() {
    // -1 means not asked yet; the answer is then kept for the rest of the run.
    static int known = -1;
    if (known < 0)
        known =
            package_installed("default-jre-headless") || package_installed("openjdk-17-jre-headless") ? 1 : 0;
    return known == 1;
}
