// The configuration summary the menus and panes read, and the command layer's start.
#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "text/zvstring.h"
#include "xzelva.h"

ConfigInfo config_info;
int Is_Torvane_Administrator = 0;

int load_config_info(ConfigInfo &ci) {
    ApiProcess *p = ApiProcess::create(1);
    if (!p || p->setupStatus() < 0 || !p->configured()) {
        xzelva_dprintf(0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
        exit(1);
    }
    ApiProcess::theApiProcess = p;
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return -1;
    if (!strcasecmp(c->security_mechanism.c_str(), "CXSEC")) {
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
    ci.scheduler_type = enum_to_string(c->schedulerType());
    ci.config_switch = 1;
    ci.central_manager = c->central_managers.size() > 0 ? c->central_managers[0].c_str() : "";
    ci.local_cluster.clear();
    if (ZvMCluster *mc = c->getMCluster()) ci.local_cluster = mc->name.c_str();
    ci.machines.clear();
    for (int i = 0; i < c->machine_list.size(); ++i) ci.machines.push_back(c->machine_list[i].c_str());
    int admin = 0;
    if (!strcasecmp(c->security_mechanism.c_str(), "CXSEC")) {
        admin = 1;  // the machine query corrects this later
    } else {
        for (int i = 0; i < c->admin_list.size(); ++i)
            if (!strcmp(c->admin_list[i].c_str(), MyUserName)) admin = 1;
    }
    return admin;
}

void cmd_init(const AppData &, const ConfigInfo *preset) {
    if (preset) {
        config_info = *preset;
    } else {
        Is_Torvane_Administrator = load_config_info(config_info) > 0;
        if (config_info.central_manager.empty())
            xzelva_dprintf(0x83, 33, 130,
                           "%1$s: 2539-041 No central manager is defined in the configuration.\n", MyName);
    }
    message_area.maximum = app_data.messageWindowMax;
}

namespace {

std::string heading(const int *lens, String *labels, int n) {
    std::string h;
    for (int i = 0; i < n; ++i) {
        if (lens[i] <= 0) continue;
        std::string l = labels[i] ? labels[i] : "";
        l.resize(static_cast<size_t>(lens[i]), ' ');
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
        dup2(fds[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        close(fds[0]);
        close(fds[1]);
        execlp("dpkg-query", "dpkg-query", "-W", "-f", "${db:Status-Status}\n", pkg,
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    size_t pos = 0;
    while (pos < out.size()) {
        size_t e = out.find('\n', pos);
        if (e == std::string::npos) e = out.size();
        if (out.compare(pos, e - pos, "installed") == 0) return true;
        pos = e + 1;
    }
    return false;
}

bool java_installed() {
    static int known = -1;
    if (known < 0)
        known =
            package_installed("default-jre-headless") || package_installed("openjdk-17-jre-headless") ? 1 : 0;
    return known == 1;
}
