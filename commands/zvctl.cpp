// zvctl: the administrator's control of the cluster's daemons: start, stop, recycle, reconfigure,
// drain, flush, suspend and resume nodes and job queue daemons, purge a lost machine, capture an
// accounting event.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/ControlCommand.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "common/CtlPurgeSchedd.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/request/CtlParms.h"
#include "util/zvversion.h"

namespace {

CmdFrame *g_frame = nullptr;
bool g_quiet = false;

void shortUsage() {
    dprintfx(0x83, 0, 8, 7, "%1$s: Usage: zvctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n",
             "zvctl");
}

void longUsage() {
    if (g_quiet) return;
    dprintfx(
        0x83, 0, 8, 16,
        "%1$s: Usage: zvctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n\t-H means \"display "
        "usage\"\n\t-v means \"display command version\"\n\t-q means \"display error messages "
        "only\"\n\t-g means \"send command to all machines in the cluster\"\n\t-h means \"send command "
        "to <hostname>\"\n\n\tWhere <keyword> is one of\n\t\t\"version\"\n\t\t\"start "
        "[drained]\"\n\t\t\"stop\"\n\t\t\"recycle\"\n\t\t\"reconfig\"\n\t\t\"flush\"\n\t\t\"suspend\"\n\t\t"
        "\"drain [schedd | startd [<classlist> | allclasses]]\"\n\t\t\"resume [schedd | startd "
        "[<classlist> | allclasses]]\"\n\t\t\"purge <machinelist>\"\n\t\t\"capture "
        "<eventname>\"\n\t\t\"purgeschedd\"\n",
        "zvctl");
}

void ignoreInterrupt(int) {}

void pause100ms() {
    struct timespec t = {0, 100000000};
    nanosleep(&t, nullptr);
}

// How long the master's start, here or through the remote start program, may take before the
// host counts as not answering: a host that answers starts its master in a few seconds.
const int kStartBoundSeconds = 30;
const int TIMED_OUT = -2;

// Waits for the child up to the bound; its wait status, or TIMED_OUT after the child (and its
// group, when it has one of its own) was ended.
int waitBounded(pid_t pid, bool group, int *status) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pause_ms = 5;
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) return 0;
        if (r < 0 && errno != EINTR) return -1;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= kStartBoundSeconds) break;
        struct timespec t = {0, pause_ms * 1000000};
        nanosleep(&t, nullptr);
        if (pause_ms < 100) pause_ms *= 2;
    }
    if (group) kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    return TIMED_OUT;
}

// Runs argv as a child and waits for it, at most the start bound: its exit status, -1 when it
// could not be started, TIMED_OUT when it did not end in time (it was ended).
// Remote: the descriptors past the standard three stay out of the remote shell, and the remote
// shell runs in a group of its own, so that ending it ends what it started here.
int runProgram(const std::vector<std::string> &words, bool closeFds, bool wait) {
    std::vector<char *> av;
    for (const std::string &w : words) av.push_back(const_cast<char *>(w.c_str()));
    av.push_back(nullptr);
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return -1;
    }
    if (pid == 0) {
        close(pipefd[0]);
        if (closeFds) setpgid(0, 0);
        if (closeFds) {
            int keep = pipefd[1];
            for (int fd = 3; fd < 256; fd++)
                if (fd != keep) close(fd);
        }
        execv(av[0], av.data());
        int e = errno;
        (void)!write(pipefd[1], &e, sizeof e);
        _exit(127);
    }
    close(pipefd[1]);
    int e = 0;
    ssize_t n = read(pipefd[0], &e, sizeof e);
    close(pipefd[0]);
    int status = 0;
    if (n == static_cast<ssize_t>(sizeof e)) {
        waitpid(pid, &status, 0);
        return -1;
    }
    if (!wait) return 0;
    int rc = waitBounded(pid, closeFds, &status);
    if (rc != 0) return rc;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Words of a remote-start setting, split at blanks.
std::vector<std::string> splitWords(const std::string &s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') j++;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// The remote shell joins its words into one command line: only plain names pass.
bool plainWord(const std::string &w) {
    if (w.empty() || w[0] == '-') return false;
    for (char c : w)
        if (!(isalnum(static_cast<unsigned char>(c)) || strchr("._/+-", c))) return false;
    return true;
}

bool configuredMachine(const std::string &host) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return false;
    for (int i = 0; i < c->machine_list.size(); i++)
        if (strcasecmp(c->machine_list[i].c_str(), host.c_str()) == 0) return true;
    return false;
}

// The master on host: directly on the local machine when it is the only target, else through the
// configured remote start program.
int runMaster(ControlCommand &cmd, const std::string &host, bool local, const std::vector<std::string> &opts,
              bool wait) {
    std::string master = cmd.masterPath();
    std::vector<std::string> words;
    if (local) {
        words.push_back(master);
        words.insert(words.end(), opts.begin(), opts.end());
        return runProgram(words, false, wait);
    }
    std::string remote = ControlCommand::setting("REMOTE_START");
    if (remote.empty()) remote = "/usr/bin/ssh -n -o BatchMode=yes";
    words = splitWords(remote);
    if (words.empty() || !configuredMachine(host) || !plainWord(host) ||
        !plainWord(master.substr(master[0] == '/')))
        return -1;
    for (const std::string &o : opts)
        if (!plainWord(o.substr(o[0] == '-' ? 1 : 0)) && o[0] != '/') return -1;
    words.push_back(host);
    words.push_back(master);
    words.insert(words.end(), opts.begin(), opts.end());
    int rc = runProgram(words, true, wait);
    return rc;
}

// The host whose start (or version) did not end within the bound; the command goes on with the
// next one.
void notAnswered(const std::string &host, bool local) {
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s: %s did not answer within %d seconds: %s was ended.\n", MyName,
             host.c_str(), kStartBoundSeconds, local ? "the master program" : "the remote start program");
}

const char *keywordOf(int argc, char **argv) { return optind < argc ? argv[optind] : ""; }

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.info_on_first_argument = false;
    o.severe_printer = true;
    CmdFrame frame("zvctl", o);
    g_frame = &frame;
    frame.start(argc, argv, nullptr, nullptr);

    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "-?", 2) == 0) {
            longUsage();
            frame.exit(0);
        }
    std::string target;
    bool all = false;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "+h:avgqs?H")) != -1) {
        switch (c) {
            case 'h':
                target = optarg;
                break;
            case 'g':
                all = true;
                break;
            case 'q':
                g_quiet = true;
                break;
            case 'v':
                zv_print_version(MyName);
                frame.exit(0);
            case 'H':
                longUsage();
                frame.exit(0);
            case 'a':
            case 's':
                longUsage();
                frame.exit(1);
            default:
                shortUsage();
                frame.exit(1);
        }
    }
    if (optind >= argc || strcmp(argv[optind], "-") == 0) {
        longUsage();
        frame.exit(1);
    }
    for (int i = optind + 1; i < argc; i++)
        if (argv[i][0] == '-') {
            longUsage();
            frame.exit(1);
        }
    const char *keyword = keywordOf(argc, argv);
    bool starting = strcasecmp(keyword, "start") == 0;

    ControlCommand *cmdp = nullptr;
    {
        DefaultPrinterScope scope(starting ? frame.severePrinter() : frame.outPrinter());
        cmdp = new ControlCommand(MyName);
    }
    ControlCommand &cmd = *cmdp;
    ZvCluster *cl = ZvConfig::this_cluster;
    if (cl && cl->dce_enabled) {
        // This system does not use DCE: no identity can be had.
        dprintfx(
            0x83, 0, 8, 28,
            "%1$s: 2512-190 DCE is enabled for this Zelvane cluster. However, %2$s is unable to determine "
            "your DCE identity. Your DCE credentials may have expired.\n",
            MyName, MyName);
        frame.exit(1);
    }
    bool cxsec = cl && strcasecmp(cl->security_mechanism.c_str(), "CXSEC") == 0;
    if (cxsec) {
        if (cl->sec_admin_group.empty() || cl->sec_services_group.empty()) {
            dprintfx(0x83, 0, 8, 35,
                     "%1$s: 2512-191 %2$s is enabled for this Zelvane cluster. The %3$s keyword of the "
                     "configuration file must be assigned a value.\n",
                     MyName, "CXSEC", cl->sec_admin_group.empty() ? "SEC_ADMIN_GROUP" : "SEC_SERVICES_GROUP");
            frame.exit(1);
        }
    }
    switch (cmd.verifyConfig()) {
        case 0:
            break;
        case -1:
            dprintfx(0x83, 0, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
            frame.exit(1);
        case -2:
            dprintfx(
                0x83, 0, 1, 8,
                "%1$s: 2512-007 ZELVA_ADMIN not specified in configuration file!\nNo administrator commands "
                "are permitted.\n",
                MyName);
            frame.exit(1);
        case -3:
            if (starting) break;
            dprintfx(0x83, 0, 1, 18,
                     "%1$s: 2512-025 Only the Zelvane administrator is permitted to issue this command.\n",
                     MyName);
            frame.exit(1);
        default:
            frame.exit(1);
    }
    std::string me = ZvConfig::localHostName().c_str();
    if (ZvMachineConfig *lm = ZvConfig::localMachine()) me = lm->name.c_str();
    string host(target.empty() ? me.c_str() : target.c_str());
    cmd.formFullHostname(host);

    CtlParms *parms = CtlParms::allocate();
    switch (parms->setCtlParms(argc, argv, optind)) {
        case 0:
            break;
        case -1:
            dprintfx(0x83, 0, 8, 8,
                     "%1$s: 2512-181 No machinelist specified for purge. Command was not sent.\n", MyName);
            longUsage();
            frame.exit(1);
        case -3:
            dprintfx(0x83, 0, 8, 12,
                     "%1$s: 2512-185 No event name specified for capture. Command was not sent.\n", MyName);
            longUsage();
            frame.exit(1);
        case -4:
            dprintfx(0x83, 0, 8, 9, "%1$s: 2512-182 The keyword %2$s is not valid.\n", MyName,
                     argv[optind + 1]);
            longUsage();
            frame.exit(1);
        default:
            dprintfx(0x83, 0, 8, 9, "%1$s: 2512-182 The keyword %2$s is not valid.\n", MyName, keyword);
            longUsage();
            frame.exit(1);
    }
    int op = parms->operation;
    if (op == CtlParms::PURGESCHEDD) frame.exit(runPurgeSchedd(MyName, std::string(host.c_str())));

    if (op == CtlParms::DRAINCLASS || op == CtlParms::RESUMECLASS) {
        if (parms->string_list.size() == 0 || parms->string_list[0] != "allclasses") {
            Vector<string> hosts(0, 5);
            if (!target.empty()) hosts.insert(host);
            int rc = op == CtlParms::DRAINCLASS
                         ? cmd.verifyClasses(parms, 0, nullptr)
                         : cmd.verifyClasses(parms, 1, target.empty() ? nullptr : &hosts);
            if (rc <= 0) frame.exit(22);
        }
    }

    Vector<string> names(0, 5), other1(0, 5), other2(0, 5);
    if (!all) {
        names.insert(host);
    } else if (op == CtlParms::START || op == CtlParms::START_DRAINED) {
        cmd.getClusterMachineNames(names, other1, other2, 0);
    } else {
        cmd.getClusterMachineNames(names, other1, other2, 1);
        if (names.size() == 0) cmd.getClusterMachineNames(names, other1, other2, 0);
    }
    if (op != CtlParms::START && op != CtlParms::START_DRAINED && op != CtlParms::VERSION &&
        op != CtlParms::PURGE) {
        struct sigaction sa {};
        sa.sa_handler = ignoreInterrupt;
        sigfillset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
    }
    std::vector<std::string> masterOpts;
    if (g_quiet) masterOpts.push_back("-q");
    if (op == CtlParms::START_DRAINED) masterOpts.push_back("-d");
    if (ZvMachineConfig *lm = ZvConfig::localMachine()) {
        std::string dir = lm->local_config_dir.c_str();
        if (!dir.empty() && dir != "/tmp") {
            masterOpts.push_back("-C");
            masterOpts.push_back(dir);
        }
    }

    int errors = 0;
    for (int i = 0; i < names.size(); i++) {
        std::string h = names[i].c_str();
        if (op == CtlParms::PURGE) {
            if (!cmd.sendTransaction(parms, 1, names[i]) || cmd.status() != 0) {
                if (cmd.status() == -3)
                    dprintfx(
                        0x83, 0, 1, 18,
                        "%1$s: 2512-025 Only the Zelvane administrator is permitted to issue this command.\n",
                        MyName);
                else {
                    dprintfx(0x83, 0, 8, 10, "%1$s: 2512-183 Error occurred sending %2$s command to %3$s\n",
                             MyName, keyword, h.c_str());
                    zv_error(nullptr, 1);
                }
                cmd.status(0);
                errors++;
            } else if (!g_quiet) {
                dprintfx(0x83, 0, 8, 3, "%1$s: Sent %2$s command to host %3$s\n", MyName, keyword, h.c_str());
            }
        } else if (op == CtlParms::START || op == CtlParms::START_DRAINED) {
            if (!g_quiet)
                dprintfx(0x83, 0, 8, 2, "%1$s: Attempting to start Zelvane on host %2$s\n", MyName,
                         h.c_str());
            if (cl && cl->machine_list.size() > 0 && !configuredMachine(h)) {
                dprintfx(0x83, 0, 8, 5, "%s: Host name %s not in machine list.\n", MyName, h.c_str());
                dprintfx(0x83, 0, 8, 6, "%s: Not starting Zelvane on %s.\n", MyName, h.c_str());
                // Nothing was started there: not a success.
                errors++;
                continue;
            }
            bool local = strcasecmp(h.c_str(), me.c_str()) == 0 && names.size() == 1;
            int rc = runMaster(cmd, h, local, masterOpts, true);
            if (rc == TIMED_OUT) {
                notAnswered(h, local);
                errors++;
            } else if (rc < 0) {
                dprintfx(0x83, 0, 8, 6, "%s: Not starting Zelvane on %s.\n", MyName, h.c_str());
                errors++;
            } else if (rc > 0) {
                // The master refused or failed, and said why.
                errors++;
            }
            if (!local) pause100ms();
        } else if (op == CtlParms::VERSION) {
            bool local = strcasecmp(h.c_str(), me.c_str()) == 0;
            // Its result is not examined; a host that does not answer is only named.
            if (runMaster(cmd, h, local, {"-V"}, true) == TIMED_OUT) notAnswered(h, local);
        } else {
            if (!cmd.sendTransaction(parms, 3, names[i]) || cmd.status() != 0) {
                if (cmd.status() == -3) {
                    if (cxsec)
                        dprintfx(0x83, 0, 8, 36,
                                 "%1$s: 2512-193 %2$s is enabled for this Zelvane cluster. Only members of "
                                 "the %3$s "
                                 "group %4$s are permitted to issue this command.\n",
                                 MyName, "CXSEC", "UNIX", cl->sec_admin_group.c_str());
                    else
                        dprintfx(0x83, 0, 1, 18,
                                 "%1$s: 2512-025 Only the Zelvane administrator is permitted to issue this "
                                 "command.\n",
                                 MyName);
                } else if (cmd.status() == ControlCommand::ANSWER_LOST) {
                    dprintfx(D_ALWAYS | D_NOHEADER, 0,
                             "%s: %s command was sent to %s; its answer was lost: check with zvstatus before "
                             "sending it again.\n",
                             MyName, keyword, h.c_str());
                } else {
                    dprintfx(0x83, 0, 8, 10, "%1$s: 2512-183 Error occurred sending %2$s command to %3$s\n",
                             MyName, keyword, h.c_str());
                    // Why: the connection's error.
                    zv_error(nullptr, 1);
                }
                cmd.status(0);
                errors++;
            } else if (!g_quiet) {
                dprintfx(0x83, 0, 8, 3, "%1$s: Sent %2$s command to host %3$s\n", MyName, keyword, h.c_str());
            }
            if (op == CtlParms::RECYCLE || op == CtlParms::RECONFIG) pause100ms();
        }
    }
    frame.exit(errors ? 1 : 0);
}
