// The configuration summary the menus and panes read, and the command layer's start.
#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "Runner.h"
#include "api/GuiCalls.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "config/ZvMachineConfig.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "text/zvstring.h"
#include "xzelva.h"

// Loads the cluster configuration into config_info and prepares the list columns at start-up.
// cmd_init either copies a preset or starts the API process and lets init_params fill the summary,
// ending the program when essential settings are missing. It then corrects the column widths in
// app_data, which the two heading functions read, so it has to run before them. The package checks
// at the end stand apart and ask the system's package tool.
ConfigInfo config_info;
int Is_Torvane_Administrator = 0;

// Returns -1 without a cluster, leaving ci untouched, else 1 for an administrator and 0 for anyone
// else. It does not return at all when CXSEC is on and one of its two groups is unset.
int load_config_info(ConfigInfo &ci) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return -1;
    if (!strcasecmp(c->security_mechanism.c_str(), "CXSEC")) {
        // Only the first missing keyword is reported: with both groups empty the message names
        // SEC_ADMIN_GROUP.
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
    ci.dce = 0;  // no DCE on this platform
    // Without a local machine record runner_bin_dir keeps its present value.
    if (ZvMachineConfig *mc = ZvConfig::localMachine()) runner_bin_dir = mc->bin_dir.c_str();
    ci.security_cxsec = !strcasecmp(c->security_mechanism.c_str(), "CXSEC");
    ci.scheduler_type = enum_to_string(c->schedulerType());
    ci.config_switch = 1;
    // An empty name is what init_params takes as a failed load.
    ci.central_manager = c->central_managers.size() > 0 ? c->central_managers[0].c_str() : "";
    // Cleared first, so that loading again into the same record cannot leave an old name behind.
    ci.local_cluster.clear();
    if (ZvMCluster *mc = c->getMCluster()) ci.local_cluster = mc->name.c_str();
    ci.machines.clear();
    for (int i = 0; i < c->machine_list.size(); ++i) ci.machines.push_back(c->machine_list[i].c_str());
    int admin = 0;
    if (!strcasecmp(c->security_mechanism.c_str(), "CXSEC")) {
        admin = 1;  // the machine query corrects this later
    } else {
        // The user name must match an entry exactly, case included, unlike the mechanism name
        // above.
        for (int i = 0; i < c->admin_list.size(); ++i)
            if (!strcmp(c->admin_list[i].c_str(), MyUserName)) admin = 1;
    }
    return admin;
}

namespace {

// The order must match the columns of job_len and job_label, since one index is used for all
// three.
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

// With zero_stays, a width of 0 is left alone because it hides the column. With a floor of 11, a
// width of 5 is reported and raised to 11, and so is a negative one.
void raise_width(int &len, const char *name, int floor, bool zero_stays) {
    if (zero_stays && len == 0) return;
    if (len >= floor) return;
    xzelva_dprintf(0x83, 33, 151,
                   "%1$s: 2539-038 value of %2$s is not valid, resetting from %3$ld to %4$ld.\n", MyName,
                   name, static_cast<long>(len), static_cast<long>(floor));
    len = floor;
}

// Only reports; the cut itself is made in heading. A label of 12 characters in a width of 10 is
// logged as shortened to 10.
void check_label(int len, const char *label, const char *name) {
    if (len == 0 || !label) return;
    if (strlen(label) > static_cast<size_t>(static_cast<unsigned>(len)))
        xzelva_dprintf(0x83, 33, 98, "%1$s: The length of label %2$s is shortened to %3$ld (%4$s).\n", MyName,
                       label, static_cast<long>(len), name);
}

}  // namespace

// The width and label rules of the list columns; the corrected widths stay in app_data.
void apply_column_rules(AppData &ad) {
    // Widths are raised before the labels are checked, so a label of 9 characters in a width
    // raised from 5 to 11 causes no message. The job id and machine name columns cannot be hidden,
    // as their zero is raised too.
    raise_width(ad.job_len[0], "jobid_len", 24, false);
    for (int i : {3, 4, 5, 6, 15}) raise_width(ad.job_len[i], job_len_names[i], 11, true);
    raise_width(ad.mach_len[0], "mach_name_len", 8, false);
    for (int i = 0; i < 27; ++i) check_label(ad.job_len[i], ad.job_label[i], job_len_names[i]);
    for (int i = 0; i < 20; ++i) check_label(ad.mach_len[i], ad.mach_label[i], mach_len_names[i]);
}

void init_params() {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c || c->admin_file.empty()) {
        xzelva_dprintf(0x83, 33, 152,
                       "2539-039 No ADMIN_FILE specified in Zelva_config.  Cannot start xzelva.\n");
        exit(1);
    }
    // Both 0 and -1 count as no administrator.
    Is_Torvane_Administrator = load_config_info(config_info) > 0;
    if (config_info.central_manager.empty()) {
        xzelva_dprintf(0x83, 33, 153,
                       "2539-041 Can not get configuration information.  xzelva cannot continue\n");
        exit(1);
    }
}

void cmd_init(const AppData &, const ConfigInfo *preset) {
    DebugFlags |= D_FILES;
    // A preset replaces the API process and the checks of init_params, and
    // Is_Torvane_Administrator is not set on this path.
    if (preset) {
        config_info = *preset;
    } else {
        ApiProcess *p = ApiProcess::create(1);
        if (!p || p->setupStatus() < 0 || !p->configured()) {
            xzelva_dprintf(0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
            exit(1);
        }
        ApiProcess::theApiProcess = p;
        init_params();
    }
    apply_column_rules(app_data);
    message_area.maximum = app_data.messageWindowMax;
}

namespace {

// Joins the visible columns with one blank, each label padded or cut to its width. Widths 4, 0, 3
// with labels Id, X, Host give Id, three blanks and Hos. A null label leaves its column blank.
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

// The package listing tool by argument vector: installed when a line of its answer reads "installed".
bool package_installed(const char *pkg) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The child's standard output goes into the pipe and its error messages are discarded. The
        // package name is passed as an argument of its own, so no shell interprets it.
        dup2(fds[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        close(fds[0]);
        close(fds[1]);
        execlp("dpkg-query", "dpkg-query", "-W", "-f", "${db:Status-Status}\n", pkg,
               static_cast<char *>(nullptr));
        // Reached only when the tool could not be started. _exit leaves the parent's buffered
        // output and exit handlers alone; the parent then reads an empty answer and returns false.
        _exit(127);
    }
    // The parent must close its write end, or read would never see the end of the output.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st;
    // Collects the child so that no zombie remains. Its exit status is not used; only the output
    // decides.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    size_t pos = 0;
    while (pos < out.size()) {
        size_t e = out.find('\n', pos);
        if (e == std::string::npos) e = out.size();
        // The whole line has to match, so "not-installed" does not count.
        if (out.compare(pos, e - pos, "installed") == 0) return true;
        pos = e + 1;
    }
    return false;
}

bool java_installed() {
    // -1 means not asked yet. The answer is kept for the life of the process, so a package
    // installed later is noticed only after a restart. The second package is asked for only when
    // the first is absent.
    static int known = -1;
    if (known < 0)
        known =
            package_installed("default-jre-headless") || package_installed("openjdk-17-jre-headless") ? 1 : 0;
    return known == 1;
}
