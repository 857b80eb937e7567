/*
 * Starts, watches and stops the other Zelvane daemons of a node. A start parses the options, cuts
 * the environment down to a short list and checks the configuration, the directories, the
 * credential service and the ports before the log takes over from the terminal. moveDaemons() then
 * brings the daemon table in line with the configuration; it runs again after a reread and after
 * SIGINT has ended the daemons. Signals, commands and refused starts meet in sigShutdown(), where
 * shutdownFlag lets one caller through and keeps moveDaemons() from starting more. The flags and
 * the table have a lock each, and neither is held while a daemon's end is awaited.
 */
#include "master/Master.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ConfigGeneration.h"
#include "config/HostsFile.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/CommandTable.h"
#include "fwork/Process.h"
#include "fwork/SemaphoreConfig.h"
#include "fwork/StartedSchedulerTypes.h"
#include "log/Printer.h"
#include "log/VelosErrorLog.h"
#include "log/dprintf.h"
#include "mail/Mailer.h"
#include "master/DaemonProcess.h"
#include "master/FileSystemIntervalTimer.h"
#include "master/MasterCommands.h"
#include "model/machine/Machine.h"
#include "security/AuthSettings.h"
#include "security/MungeCredential.h"
#include "security/ZvIdentity.h"
#include "thread/Thread.h"
#include "util/zvfile.h"
#include "util/zvversion.h"

extern char **environ;

int Master::background = 1;
int Master::quietmode = 0;
// The write end of a pipe on which the starting process waits; -1 means that nobody waits, or that
// the waiter has already been told.
int Master::starterPipe = -1;

// Tells the waiting starter by one zero byte, then closes the pipe. The descriptor goes back to
// -1, so a second call does nothing and cannot write to a number that has since been given to
// another file.
void Master::releaseStarter() {
    if (starterPipe < 0) return;
    char b = 0;
    while (::write(starterPipe, &b, 1) < 0 && errno == EINTR) {
    }
    ::close(starterPipe);
    starterPipe = -1;
}
// Set by the constructor and cleared by the destructor, but only if it still points to the object
// being destroyed.
Master *Master::theMaster = nullptr;

namespace {
const char *const SOURCE = "zv/master/Master";
const char *const REVISION = "1.0";
const unsigned int ERR_ID = 0x7E329831;

// The environment the master and its daemons run with; nothing else of the caller's is kept
// (the lock-order check is asked for by the environment, so it reaches the daemons too).
// A sanitizer build also keeps the sanitizers' options, so a daemon's report can go to a file.
const char *const KEPT_ENV[] = {"ZELVA_CONFIG", "ZELVA_HOSTNAME", "LANG", "TZ", "ZV_LOCK_ORDER",
#ifdef ZV_SANITIZE_BUILD
                                "ASAN_OPTIONS", "UBSAN_OPTIONS"
#endif
};
// Owns the text of the new environment. g_env holds pointers into these strings and environ points
// at g_env's array, so neither vector may change while the environment is in use.
std::vector<std::string> g_env_store;
std::vector<char *> g_env;

void versionLine(const char *program) { zv_print_version(program); }
}  // namespace

Master::Master() : ZvNetProcess(1) { theMaster = this; }

// The timers are stopped first, so that they are not left running while the daemon table is
// emptied. Each filled slot of the table owns one reference, which is given back here under the
// write lock.
Master::~Master() {
    stopTimers();
    ZV_MASTER_LOCK(g, daemonListLock, "daemon_list_lock", WRITE);
    for (auto &d : daemons) {
        if (d) d->rel_ref("virtual Master::~Master()");
        d = nullptr;
    }
    SimpleVector<ZvMachine *> none;
    setActiveSchedds(none);
    delete fsTimer;
    fsTimer = nullptr;
    if (theMaster == this) theMaster = nullptr;
}

// Until initialize() has seen argv[0] the program name is empty, and messages carry masterName
// instead.
const char *Master::myName() { return programName_.empty() ? masterName : programName_.c_str(); }

string Master::localName() { return string(ZvConfig::localHostName().c_str()); }

int Master::main(int argc, char **argv) {
    if (getuid() == 0) return NetProcess::main(argc, argv);
    // Only a real root start: a set-user-id start would run the daemons for whoever called.
    dprintfx(D_ALWAYS | D_NOHEADER, 0,
             "The %s binary must be owned by root and have its set-user-id bit set.\n", masterName);
    string text;
    dprintfToBuf(text, D_ALWAYS, "%s owner must be root, and set-user-id bit set. Exiting.", argv[0]);
    VelosErrorLog(ERR_ID, SOURCE, __LINE__, REVISION, "%s", text.c_str());
    ::exit(1);
}

void Master::usage() {
    dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 21, 4, "Usage: %s [-f] [-n] [-t] [-d] [-q] [-v] [-V]\n",
             myName());
    // Within this class exit means Master::exit(), not the C library's: it raises the shutdown
    // flag and ends through shutdown() and _exit. The places that want the library's function
    // write ::exit.
    exit(1);
}

// Only the first letter after the dash is looked at, so "-fn" counts as -f alone, and a lone "-"
// falls through to the usage message. The options are only recorded here, except -v, which prints
// the version and ends.
int Master::initialize(int argc, char **argv) {
    if (Printer *p = Printer::defPrinter()) p->catalog("zelva.cat", "Zelvane");
    dprintfx(D_FULLDEBUG, 0, "Entering Master::initialize\n");
    programPath_ = argv[0];
    const char *slash = strrchr(argv[0], '/');
    programName_ = slash ? slash + 1 : argv[0];
    dprintf_set_command(programName_.c_str());
    // At most five words may follow the program name, and -C with its directory takes two of them.
    if (argc > 6) usage();
    startDrained = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-') usage();
        switch (a[1]) {
            case 'C':
                // A -C without its directory is taken as a usage error.
                if (i + 1 >= argc) usage();
                coreDumpDir_ = argv[++i];
                config_dir_ = coreDumpDir_;
                break;
            case 'V':
                versionReport++;
                break;
            case 'd':
                startDrained = 1;
                break;
            case 'f':
                foreground_ = true;
                break;
            case 'n':
                noDaemons++;
                break;
            case 'q':
                quietmode = 1;
                break;
            case 'r':
                restarted++;
                break;
            case 't':
                keepStderr++;
                break;
            case 'v':
                Printer::setDefPrinter(new ZvPrinter(new PrinterToStdout(), D_ALWAYS));
                versionLine(myName());
                exit(0);
                break;
            default:
                usage();
        }
    }
    registerMasterCommands(commandTable());
    dprintfx(D_FULLDEBUG, 0, "Leaving Master::initialize\n");
    return 0;
}

// Saves the settings init_params() judges later, then replaces the whole environment. The saving
// has to come first, since HEAPSTYLE, ZV_HEAPSTYLE and PAGESHAPE are not among the kept names and
// can no longer be found afterwards.
void Master::init_environ() {
    dprintfx(D_FULLDEBUG, 0, "Entering Master::init_environ\n");
    // The environment checks of the configuration step look at what the caller gave.
    if (const char *h = getenv("HEAPSTYLE")) {
        haveHeapstyle_ = true;
        heapstyle_ = h;
    }
    if (const char *z = getenv("ZV_HEAPSTYLE")) zvHeapstyle_ = z;
    if (const char *p = getenv("PAGESHAPE")) {
        havePageshape_ = true;
        pageshape_ = p;
    }
    g_env_store.clear();
    g_env_store.push_back("PATH=/bin:/usr/bin");
    // A name the caller did not set is left out, not added empty. With only LANG=C set, the result
    // is "PATH=/bin:/usr/bin" and "LANG=C"; the caller's own PATH is never taken over.
    for (const char *name : KEPT_ENV)
        if (const char *v = getenv(name)) g_env_store.push_back(std::string(name) + "=" + v);
    g_env.clear();
    // The pointers are collected only when the store is complete: a later push_back could move the
    // strings and leave earlier pointers dangling.
    for (auto &e : g_env_store) g_env.push_back(e.data());
    // environ is an array ended by a null pointer; without it getenv and exec would read past the
    // end.
    g_env.push_back(nullptr);
    environ = g_env.data();
    dprintfx(D_FULLDEBUG, 0, "New environment\n");
    for (auto &e : g_env_store) dprintfx(D_FULLDEBUG, 0, "%s\n", e.c_str());
    dprintfx(D_FULLDEBUG, 0, "Leaving Master::init_environ\n");
}

int Master::config() {
    dprintfx(D_FULLDEBUG, 0, "Entering Master::config\n");
    // A step's task whose execute-node daemon and then starter died comes here rather than to
    // process 1, which would reap it at once: left a while as a zombie, its end can still be read.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    Process::reapAdopted(true);
    // The environment is replaced before the base class does its part of the configuration, so
    // whatever that step runs or reads already sees the reduced one.
    init_environ();
    int r = ZvNetProcess::config();
    dprintfx(D_FULLDEBUG, 0, "Leaving Master::config\n");
    return r;
}

// init_printer() raises openingLog_ only around its own direct call of the base version, so a call
// at any other time returns 0 and leaves the log alone. With -t the log is not opened at all and
// messages stay on stderr.
int Master::init_log() {
    // The log is opened by the start-up checks; the framework's later call has nothing to do.
    if (!openingLog_ || keepStderr) return 0;
    return ZvNetProcess::init_log();
}

// The fallback 9616 is the one write_to_stderr() probes for a running master; the two must stay
// equal, or a second master would be looked for on the wrong port.
int Master::netprocessStreamPort() {
    const ZvCluster *c = ZvConfig::this_cluster;
    return c ? c->master_stream_port : 9616;
}

int Master::netprocessDgramPort() {
    const ZvCluster *c = ZvConfig::this_cluster;
    return c ? c->master_dgram_port : 9617;
}

int Master::set_sigs() {
    registerSignal(SIGHUP);
    registerSignal(SIGINT);
    registerSignal(SIGQUIT);
    registerSignal(SIGTERM);
    registerSignal(SIGPIPE);
    return 0;
}

// Takes the result of opening one listener. The count is lowered under its mutex and stops at 0; a
// negative code means the master cannot be reached on that port, and it shuts down. The mutex is
// released before sigShutdown() is called.
void Master::handleOpenReturn(int code) {
    {
        std::lock_guard<std::mutex> g(listenMutex_);
        if (listenersPending_ > 0) listenersPending_--;
    }
    if (code < 0) sigShutdown();
}

int Master::startThreads() {
    // Set before either listener thread exists, because a thread may report to handleOpenReturn()
    // at once and would otherwise find a count of 0.
    listenersPending_ = 2;
    startStreamConnectionThread();
    startDgramConnectionThread();
    if (cmRole == 2) scheddHostTimer.update_interval(5000);
    moveDaemons();
    Thread::synchronize();
    if (cmRole == 2) scheddHostTimer.wakeup();
    return 0;
}

// Returns the COMM directory once it has been found open to all users, and remembers it, so the
// probing happens only until the first success. A failure does not return: the text goes to the
// log and by mail to the administrators, and the master exits with 1.
const string &Master::commDirectory() {
    if (!comm_dir_.empty()) return comm_dir_;
    ZvMachineConfig *mc = ZvConfig::localMachine();
    string dir = mc ? mc->comm : string();
    int rc = 0;
    // Each mode is probed by itself, and the loop stops at the first refusal, so that errno still
    // belongs to that probe.
    for (int mode : {0, 4, 2, 1}) {
        rc = zv_accessx(dir.c_str(), mode, 32);
        if (rc == -1) break;
    }
    if (rc == -1) {
        // Saved at once, since localName() and the formatting below may change errno.
        int err = errno;
        string host = localName(), body, line;
        dprintfToBuf(
            line, D_ALWAYS,
            "Access is not permitted for all users to the communication directory %s specified by the COMM "
            "configuration keyword. errno=%d [%s]\n",
            dir.c_str(), err, strerror(err));
        dprintfx(D_ALWAYS, 0, "%s", line.c_str());
        body += line;
        body += "\n";
        line = string();
        dprintfToBuf(line, D_ALWAYS,
                     "Zelvane daemons cannot run on %s with this communication directory access problem.\n",
                     host.c_str());
        dprintfx(D_ALWAYS, 0, "%s", line.c_str());
        body += line;
        body += "\n";
        line = string();
        dprintfToBuf(line, D_ALWAYS, "The \"COMM\" keyword in the configuration file must be changed on %s\n",
                     host.c_str());
        dprintfx(D_ALWAYS, 0, "%s", line.c_str());
        body += line;
        dprintfx(D_ALWAYS, 0, "Reporting communication directory access problem to administrators.\n");
        string subject;
        dprintfToBuf(subject, D_NLS, 20, 32, "Zelvane Problem\n");
        mail_to_admin(subject, body, 0);
        exit(1);
    }
    // Stored only after every probe has passed: a non-empty comm_dir_ is what marks the directory
    // as checked.
    comm_dir_ = dir;
    return comm_dir_;
}

// Runs the administrator account's .zvrc under /bin/sh as that account and waits for its end. A
// missing account, a missing file or a refused file gives 0, and so does a script that fails; -1
// means only that no process could be made. It is called at the end of init_params(), so a slow
// script delays the start, and on a reread it runs while the configuration is held for writing.
int Master::run_zelvarc() {
    const ZvCluster *c = ZvConfig::this_cluster;
    string user = c ? c->admin_user : string("zelva");
    struct passwd pwbuf, *pw = nullptr;
    char buf[4096];
    if (getpwnam_r(user.c_str(), &pwbuf, buf, sizeof buf, &pw) != 0 || !pw) return 0;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", pw->pw_dir, ".zvrc");
    struct stat st;
    // lstat does not follow a symbolic link, so a link fails the regular-file test below even when
    // its target would pass.
    if (lstat(path, &st) != 0) return 0;
    // Run only what the account or root owns and nobody else may change.
    if (!S_ISREG(st.st_mode) || (st.st_uid != pw->pw_uid && st.st_uid != 0) || (st.st_mode & 022)) {
        dprintfx(D_ALWAYS, 0, "%s is not run: it must be a file of %s or root that others cannot write\n",
                 path, user.c_str());
        return 0;
    }
    // Everything the child needs is looked up before the fork, so that the child makes little more
    // than system calls between fork and exec.
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    string home = pw->pw_dir;
    Process::OwnChild own;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // A blocked signal mask survives exec, so the child clears it; otherwise the script could
        // not be ended by signals the master's thread has blocked.
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        // The order matters: after setuid the process may no longer change its groups. Any failure
        // ends the child, so the script cannot run with root's rights left over.
        if (initgroups(user.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(127);
        if (chdir(home.c_str()) != 0) _exit(127);
        execl("/bin/sh", "sh", path, static_cast<char *>(nullptr));
        // Reached only when exec failed. _exit leaves out the exit handlers and buffered output
        // the child inherited from the master.
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

// ---- configuration ----

struct Master::ExclusiveConfig {};

// Takes the settings over from the configuration, at the start and again on every reread. It gives
// -1 when there is no usable configuration or the machine's name is unknown. A forbidden or
// missing setting calls refuse() instead, which starts the shutdown in another thread and lets
// this method go on, so several mistakes can be told in one start.
int Master::init_params() {
    auto refuse = [this]() { refuseStart(); };
    if (versionReport == 0) {
        // HEAPSTYLE is accepted when it is empty or equal to ZV_HEAPSTYLE: the caller confirms the
        // setting by giving the same value twice. Both values were saved by init_environ().
        if (haveHeapstyle_ && !heapstyle_.empty() && heapstyle_ != zvHeapstyle_) {
            dprintfx(D_ALWAYS, 0, "HEAPSTYLE = %s\n", heapstyle_.c_str());
            dprintfx(
                D_ALWAYS, 0,
                "Zelvane daemons cannot be run with environment variable HEAPSTYLE set. Zelvane has NOT been "
                "started.\n");
            refuse();
        }
        if (havePageshape_ && (!strcasecmp(pageshape_.c_str(), "large_page_data=y") ||
                               !strcasecmp(pageshape_.c_str(), "large_page_data=m"))) {
            dprintfx(D_ALWAYS, 0, "PAGESHAPE = %s\n", pageshape_.c_str());
            dprintfx(D_ALWAYS, 0,
                     "Zelvane daemons cannot be run with large pages enabled.\n You must disable large pages "
                     "in your "
                     "environment before starting Zelvane.  Zelvane has NOT been started.\n");
            refuse();
        }
    }
    // The base class reads the configuration only at the first start. reconfigCmd() raises
    // reconfigCountM and rereads the files before it calls this method, so here a reread counts as
    // done.
    int r = reconfigCountM == 0 ? ZvNetProcess::init_params() : 0;
    if (r < 0) {
        string path = ZvConfig::configPath();
        // The file is opened again only to find out why it could not be used. If it does open, the
        // trouble was in its contents and no reading error is reported.
        int fd = openRegularFile(path.c_str());
        if (fd < 0)
            dprintfx(D_ALWAYS, 0, "%s: The configuration file %s cannot be read: %s.\n", myName(),
                     path.c_str(), regularFileError(errno));
        else
            ::close(fd);
        dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 21, 7, "Zelvane not started.\n");
        dprintfx(D_ALWAYS, 0, "Zelvane will be terminated\n");
        return -1;
    }
    const ZvCluster *c = ZvConfig::this_cluster;
    {
        // Only a central manager's master runs what the types decide (the negotiator it starts):
        // a node's daemons take new types up by themselves.
        bool manager = false;
        string here = localName();
        for (int i = 0; c && i < c->central_managers.size(); i++)
            manager = manager || Machine::nameCompare(c->central_managers[i].c_str(), here.c_str()) == 0;
        started_types_.keep(myName(), manager);
    }
    // Looked up anew at every call, since a reread may have replaced the machine's settings.
    ZvMachineConfig *mc = ZvConfig::localMachine();
    if (!c || !mc) {
        dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 21, 7, "Zelvane not started.\n");
        return -1;
    }
    // A name the configuration does not hold gets the defaults' settings: what they lack (a log,
    // a directory) follows from the name and is not told in its place.
    if (reconfigCountM == 0 && versionReport == 0 && !checkMachineName()) {
        dprintfx(D_ALWAYS, 0, "Zelvane will be terminated.\n");
        dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 21, 7, "Zelvane not started.\n");
        return -1;
    }
    const char *me = myName();
    const char *release = zv_release();
    auto term = []() { dprintfx(D_ALWAYS, 0, "Zelvane will be terminated.\n"); };
    if (c->dce_enabled == 1 || !strcasecmp(c->security_mechanism.c_str(), "DCE")) {
        dprintfx(D_NLS | D_ALWAYS, 0, 1, 69,
                 "%1$s: 2512-047 Version %2$s of Zelvane for Linux does not support %3$s security.\n", me,
                 release, "DCE");
        term();
        refuse();
    }
    if (c->dce_auth_pair.size() >= 2 && c->dce_auth_pair[0] == "linux_dce_authentication_pair_used" &&
        c->dce_auth_pair[1] == "linux_dce_authentication_pair_used") {
        dprintfx(D_NLS | D_ALWAYS, 0, 1, 69,
                 "%1$s: 2512-047 Version %2$s of Zelvane for Linux does not support %3$s security.\n", me,
                 release, "DCE");
        term();
        refuse();
    }
    if (!strcasecmp(c->security_mechanism.c_str(), "CXSEC")) {
        dprintfx(D_NLS | D_ALWAYS, 0, 1, 69,
                 "%1$s: 2512-047 Version %2$s of Zelvane for Linux does not support %3$s security.\n", me,
                 release, "CXSEC");
        term();
        refuse();
    }
    // The gang scheduler is built: its nodes switch their steps by the central manager's slices.
    struct {
        const string &value;
        const char *what, *keyword;
    } obsolete[] = {{mc->nqs_dir, "NQS", "nqs_dir"}, {mc->pvm_root, "PVM", "pvm_root"}};
    // An empty value means the keyword was not used. Each keyword that is set gets its own
    // message, so both can be reported in one start.
    for (auto &o : obsolete) {
        if (o.value.empty()) continue;
        dprintfx(D_NLS | D_ALWAYS, 0, 1, 71,
                 "%1$s: 2512-049 Version %2$s of Zelvane for Linux does not support %3$s.\n", me, release,
                 o.what);
        dprintfx(D_ALWAYS, 0, "The %s keyword can not be used in this version of Zelvane.\n", o.keyword);
        term();
        refuse();
    }
    if (char *admin = param("ADMIN_FILE")) {
        // The reader goes on without it, with no machines, classes or users: no start.
        string path = config_unquote(admin);
        free(admin);
        // A relative name is taken from the configuration file's directory: with /a/b/conf and
        // "admin", the last slash is at 4, the first five characters "/a/b/" are kept, and the
        // path is /a/b/admin.
        if (!path.empty() && path[0] != '/') {
            string cfgPath = ZvConfig::configPath();
            int slash = cfgPath.rfind('/');
            path = (slash >= 0 ? cfgPath.substr(0, slash + 1) : string("")) + path;
        }
        // An empty path is not opened and raises no complaint. Otherwise the file is opened only
        // as a test and closed again.
        int fd = path.empty() ? -1 : openRegularFile(path.c_str());
        if (fd >= 0) {
            ::close(fd);
        } else if (!path.empty()) {
            dprintfx(D_ALWAYS, 0, "ADMIN_FILE=%s: the administration file cannot be read: %s.\n",
                     path.c_str(), regularFileError(errno));
            term();
            refuse();
        }
    }
    // restart_master() later executes this path, so it is tested now, while a mistake can still be
    // reported, and not first when the daemons have already been ended.
    masterExecutable = mc->master;
    if (masterExecutable.empty()) {
        VelosErrorLog(ERR_ID, SOURCE, __LINE__, REVISION, "MASTER not specified in config file. Exiting");
        dprintfx(D_ALWAYS, 0, "MASTER not specified in config file.\n");
        dprintfx(D_ALWAYS, 0, "Zelvane will be terminated\n");
        refuse();
    } else {
        dprintfx(D_FULLDEBUG, 0, "CONFIG - Master::init_params - Master_executable = %s\n",
                 masterExecutable.c_str());
        int rc = access(masterExecutable.c_str(), X_OK);
        if (rc != 0) {
            int err = errno;
            VelosErrorLog(ERR_ID, SOURCE, __LINE__, REVISION, "MASTER=%s: cannot execute. Exiting",
                          masterExecutable.c_str());
            dprintfx(D_ALWAYS, 0, "MASTER=%s: cannot execute, access rc = %d, errno = %d\n",
                     masterExecutable.c_str(), rc, err);
            dprintfx(D_ALWAYS, 0, "Zelvane will be terminated\n");
            refuse();
        }
    }
    masterLog = mc->log("MASTER").file;
    if (masterLog.empty()) {
        VelosErrorLog(ERR_ID, SOURCE, __LINE__, REVISION,
                      "MASTER_LOG not specified in config file. Exiting.");
        dprintfx(D_ALWAYS, 0, "MASTER_LOG not specified in config file.\n");
        dprintfx(D_ALWAYS, 0, "Zelvane will be terminated\n");
        refuse();
    } else {
        dprintfx(D_FULLDEBUG, 0, "CONFIG - Master::init_params - Master_log = %s\n", masterLog.c_str());
    }
    machineAuthenticate = c->machine_authenticate;
    dprintfx(D_FULLDEBUG, 0, "CONFIG - Master::init_params - Machine_Authenticate = %d\n",
             machineAuthenticate);
    string me_host = localName();
    bool listed = false;
    for (int i = 0; i < c->machine_list.size(); i++) {
        if (Machine::nameCompare(c->machine_list[i].c_str(), me_host.c_str()) == 0) {
            dprintfx(D_FULLDEBUG, 0, "%s is on the cluster machine list\n", me_host.c_str());
            listed = true;
            break;
        }
    }
    // A machine that is missing from the list is refused only when machine authentication is on;
    // without it the list does not matter here.
    if (!listed && machineAuthenticate) {
        VelosErrorLog(ERR_ID, SOURCE, __LINE__, REVISION, "This machine is not in machine list. Exiting");
        dprintfx(D_ALWAYS, 0, "Zelvane cannot continue; this host not in machine list\n");
        refuse();
    }
    // An empty name ends the administrator list, so a list whose first entry is empty counts as
    // having no administrator.
    if (c->admin_list.size() == 0 || c->admin_list[0].empty()) {
        VelosErrorLog(ERR_ID, SOURCE, __LINE__, REVISION,
                      "ZELVA_ADMIN not specified in config file. Exiting");
        dprintfx(D_ALWAYS, 0, "ZELVA_ADMIN not specified in config file\n");
        dprintfx(D_ALWAYS, 0, "Zelvane will be terminated\n");
        refuse();
    } else {
        for (int i = 0; i < c->admin_list.size() && !c->admin_list[i].empty(); i++)
            dprintfx(D_FULLDEBUG, 0, "%s is a Zelvane administrator \n", c->admin_list[i].c_str());
    }
    // The checks above come before the detaching, so that a refused start is told to the command
    // that started the master, and its status is 1.
    init_printer();
    binDirectory = mc->bin_dir;
    if (binDirectory.empty())
        dprintfx(D_ALWAYS, 0, "BIN not specified in config file; function may be lost.\n");
    else
        dprintfx(D_FULLDEBUG, 0, "CONFIG - Master::init_params - ZelvaBin = %s\n", binDirectory.c_str());
    cmr_init();
    publishObituaries = c->publish_obituaries;
    dprintfx(D_FULLDEBUG, 0, "CONFIG - Master::init_params - PublishObituaries = %d\n", publishObituaries);
    obituaryLines = c->obituary_lines;
    dprintfx(D_FULLDEBUG, 0, "CONFIG - Master::init_params - Lines = %d\n", obituaryLines);
    setRestartBudget(mc->restarts_per_hour);
    // 0, the default, asks for POLLING_FREQUENCY*POLLS_PER_UPDATE as the sample says: no warning.
    if (c->job_limit_policy < 0) {
        dprintfx(D_ALWAYS, 0, "WARNING: Value specified for JOB_LIMIT_POLICY (%d) is invalid\n",
                 c->job_limit_policy);
        dprintfx(D_ALWAYS, 0, "%8s Default value (POLLING_FREQUENCY*POLLS_PER_UPDATE)\n", " ");
        dprintfx(D_ALWAYS, 0, "%8s will be used\n\n", " ");
    }
    if (c->job_acct_q_policy < 1) {
        dprintfx(D_ALWAYS, 0, "WARNING: Value specified for JOB_ACCT_Q_POLICY (%d) is invalid\n",
                 c->job_acct_q_policy);
        dprintfx(D_ALWAYS, 0, "%8s Default value (%d) will be used\n\n", " ", 300);
    }
    cmHeartbeat = c->cm_heartbeat;
    dprintfx(D_FULLDEBUG, 0, "CONFIG - Master::init_params - CM_heartbeat = %d\n", cmHeartbeat);
    // Corrected before the timeout is worked out, because the timeout is a multiple of it; a
    // heartbeat of 0 becomes 300 first.
    if (cmHeartbeat < 1) {
        dprintfx(D_ALWAYS, 0, "WARNING: Value specified for CENTRAL_MANAGER_HEARTBEAT_INTERVAL\n");
        dprintfx(D_ALWAYS, 0, "%8s (%d) is invalid. Default value (300) will be used.\n\n", " ", cmHeartbeat);
        cmHeartbeat = 300;
    }
    int timeout = c->cm_timeout;
    dprintfx(D_FULLDEBUG, 0, "CONFIG - Master::init_params - CM_timeout = %d\n", timeout);
    // The configured timeout counts heartbeats, while cmTimeout is in the heartbeat's own unit.
    // With a heartbeat of 300, a timeout of 4 gives 1200; an invalid timeout of 0 gives 6 * 300 =
    // 1800.
    if (timeout < 1) {
        dprintfx(D_ALWAYS, 0, "WARNING: Value specified for CENTRAL_MANAGER_TIMEOUT (%d) \n", timeout);
        cmTimeout = 6 * cmHeartbeat;
        dprintfx(D_ALWAYS, 0, "%8s is invalid. Default value (%d) will be used.\n\n", " ", cmTimeout);
    } else {
        // Multiplied in 64 bits and then capped, since two large settings could overflow an int
        // and give a negative time.
        long long t = static_cast<long long>(timeout) * cmHeartbeat;
        cmTimeout = t > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(t);
    }
    // If neither case applies, cmrInterval keeps its earlier value, and the timer is set from
    // that.
    if (isPrimaryCM)
        cmrInterval = cmHeartbeat;
    else if (cmFlags & 0x80)
        cmrInterval = cmTimeout;
    // The timer takes milliseconds in an int, so 300 becomes 300000. From 2147484 upwards the
    // product no longer fits and the largest int is used.
    long long ms = static_cast<long long>(cmrInterval) * 1000;
    cmrTimer.update_interval(ms > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(ms));
    setPublicSchedds();
    start_fs_monitor();
    run_zelvarc();
    dprintfx(D_FULLDEBUG, 0, "Leaving Master::init_params\n");
    return 0;
}

// ---- start-up checks ----

void Master::init_printer() {
    // This comes before the log is opened, because its checks and messages belong on the terminal
    // of whoever started the master.
    write_to_stderr();
    if (keepStderr) return;
    openingLog_ = true;
    ZvNetProcess::init_log();
    openingLog_ = false;
    if (ZvConfig::global_config_count == 1) {
        int fd = ::open("/dev/null", O_RDWR);
        // If stderr was closed, open may itself return 2. Then the descriptor is already in place,
        // and closing it would undo that.
        if (fd >= 0 && fd != 2) {
            dup2(fd, 2);
            close(fd);
        }
    }
}

// Tests for a running daemon by trying to bind its port; nothing listens, and the socket is closed
// at once. Only EADDRINUSE counts as running: a failure to make the socket, or any other bind
// error, gives 0.
int Master::daemon_running(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    // With SO_REUSEADDR, old connections of a daemon that has just ended do not block the bind,
    // while a socket still listening on the port does.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // This machine's own address: several machines' masters may share one host.
    std::string addr = HostsFile::localAddress();
    if (addr.empty() || inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1)
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    int r = bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    // Kept before close, which may change errno.
    int err = errno;
    close(fd);
    return r < 0 && err == EADDRINUSE ? 1 : 0;
}

// Prints the heading at the first call only, then one line for each daemon found. The name "final"
// is no daemon: it prints the closing line and ends the process with status 1, so it must be the
// last call.
void Master::give_startup_errors(const char *name) {
    static bool first = true;
    if (first) {
        dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 21, 5, "Zelvane is already running on this machine.\n");
        dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 21, 6,
                 "The following daemons must be killed before startup can continue:\n");
        first = false;
    }
    if (!strcmp(name, "final")) {
        dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 21, 7, "Zelvane not started.\n");
        ::exit(1);
    }
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "\t%s\n", name);
}

// Does the part of a start that still belongs to the terminal: the version report, the checks, the
// probing of the ports and the detaching. A refused start returns without detaching, or ends the
// process with status 1. startPassed_ is set on the ways that let the master go on, and decides
// later what refuseStart() does to the exit status.
void Master::write_to_stderr() {
    if (restarted && background) releaseStarter();
    // A reread, a restarted master and one without daemons skip the checks. A restarted master in
    // particular takes over from a running one, so it counts as started at once.
    if (reconfigCountM || restarted || noDaemons) {
        ZV_MASTER_LOCK(g, shuttingDownLock, "shutting_down_lock", WRITE);
        startPassed_ = 1;
        return;
    }
    const ZvCluster *c = ZvConfig::this_cluster;
    string primary = c && c->central_managers.size() > 0 ? c->central_managers[0] : string();
    if (primary.empty() && !versionReport) {
        dprintfx(D_ALWAYS, 0, "Cannot get name of Primary Central Manager. Cannot continue.\n");
        // refuseStart() has raised the shutdown flag when it returns, so the next test sees it and
        // leaves this method.
        refuseStart();
    }
    if (shuttingDownNow() && !versionReport) {
        // A check of the configuration refused the start: no detaching, the starting command ends
        // with the master's status.
        dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 21, 7, "Zelvane not started.\n");
        return;
    }
    Printer *errp = new ZvPrinter(new PrinterToStderr(), D_ALWAYS);
    Printer *outp = new ZvPrinter(new PrinterToStdout(), D_ALWAYS);
    errp->catalog("zelva.cat", "Zelvane");
    outp->catalog("zelva.cat", "Zelvane");
    // One reference to each printer is held here while the default switches between them. The ways
    // that return give both back, and after its release a printer is not used here again.
    errp->get_ref();
    outp->get_ref();
    Printer::setDefPrinter(outp);
    if (versionReport) {
        dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 21, 2,
                 "***********************************************\n");
        dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 21, 3, "%s\n", localName().c_str());
        versionLine(myName());
        // The children write to the same output; without this flush their text could appear before
        // the lines printed above.
        fflush(stdout);
        ZvMachineConfig *mc = ZvConfig::localMachine();
        std::vector<string> programs;
        if (mc) programs = {mc->kbdd, mc->negotiator, mc->schedd, mc->startd, mc->starter};
        binDirectory = mc ? mc->bin_dir : string();
        const char *commands[] = {"zvacctmrg", "zvacctval",     "zvcancel",    "zvcheckpriv", "zvclass",
                                  "zvctl",     "zvfavorjob",    "zvfavoruser", "zvhold",      "zvmodify",
                                  "zvprio",    "zvpurgeschedd", "zvq",         "zvstatus",    "zvsubmit",
                                  "zvsummary", "xzelva"};
        // Runs one program with -v and waits for it, so the reports come out one after another in
        // list order. An empty name is passed over, a program that cannot be executed adds
        // nothing, and a failed fork is ignored.
        auto runV = [](const string &prog) {
            if (prog.empty()) return;
            Process::OwnChild own;
            pid_t pid = fork();
            if (pid == 0) {
                sigset_t all;
                sigemptyset(&all);
                sigprocmask(SIG_SETMASK, &all, nullptr);
                execl(prog.c_str(), prog.c_str(), "-v", static_cast<char *>(nullptr));
                _exit(127);
            }
            int st;
            if (pid > 0)
                while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
                }
        };
        for (auto &p : programs) runV(p);
        if (binDirectory.empty()) {
            Printer::setDefPrinter(errp);
            dprintfx(D_ALWAYS | D_NOHEADER, 0,
                     "BIN not specified in config file; version option cannot complete.\n");
            ::exit(1);
        }
        for (const char *cmd : commands)
            runV(string((std::string(binDirectory.c_str()) + "/" + cmd).c_str()));
        ::exit(0);
    }
    Printer::setDefPrinter(errp);
    // Filled by validateRunnableDaemons(), so that call has to come before
    // checkWorkingDirectories(), which reads the flags.
    int flags[NDAEMONS];
    bool named = checkMachineName();
    // A result of 0 is a fault the master can live with and does not stop the start; only a
    // negative one does.
    bool ok = validateRunnableDaemons(flags) >= 0;
    // The call stands on the left of && so that it is made even when ok is already false, and all
    // directory faults are told along with the others.
    ok = checkWorkingDirectories(flags) && ok;
    // The credential service is tried last, and only if everything before it has passed.
    if (!named || !ok || !checkCredentialService()) {
        dprintfx(D_ALWAYS, 0, "Zelvane will be terminated.\n");
        dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 21, 7, "Zelvane not started.\n");
        refuseStart();
        errp->rel_ref();
        outp->rel_ref();
        return;
    }
    daemonFound = 0;
    struct {
        int port;
        const char *name;
    } ports[] = {{c ? c->startd_stream_port : 9611, startdName},
                 {c ? c->negotiator_port : 9614, cmName},
                 {c ? c->schedd_stream_port : 9605, scheddName},
                 {c ? c->master_stream_port : 9616, masterName}};
    // All the ports are probed before giving up, so the message lists every running daemon that
    // must be ended and not just the first.
    for (auto &p : ports) {
        if (daemon_running(p.port)) {
            daemonFound = 1;
            give_startup_errors(p.name);
        }
    }
    if (daemonFound) give_startup_errors("final");
    Printer::setDefPrinter(outp);
    if (!quietmode) {
        versionLine(myName());
        dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 21, 1, "CentralManager = %s\n", primary.c_str());
    }
    // What is still buffered would be lost once descriptor 1 is closed below.
    fflush(stdout);
    Printer::setDefPrinter(errp);
    outp->rel_ref();
    // open returns the lowest free descriptor. With 0 and 1 closed, the two opens of /dev/null
    // below become stdin and stdout in turn, so their order must stay as it is.
    close(0);
    close(1);
    // The starter is let go only now, after the checks and the probing of the ports, so a refusal
    // by any of them still reaches it.
    if (background) releaseStarter();
    if (::open("/dev/null", O_RDONLY) < 0)
        fprintf(stderr, "Unable to open /dev/null (errno = %d) to re-direct stdin. Continuing.\n", errno);
    if (::open("/dev/null", O_RDWR) < 0)
        fprintf(stderr, "Unable to open /dev/null (errno = %d) to re-direct stdout. Continuing.\n", errno);
    ZvMachineConfig *mc = ZvConfig::localMachine();
    if (!mc || !mc->start_daemons) {
        VelosErrorLog(0xAF2764D6, SOURCE, __LINE__, REVISION,
                      "START_DAEMONS flag was set to False. Exiting.");
        dprintfx(D_ALWAYS, 0, "START_DAEMONS flag was set to False.  Exiting.\n");
        ::exit(1);
    }
    {
        // From here on a refusal no longer counts as a failed start; refuseStart() reads this flag
        // under the same lock.
        ZV_MASTER_LOCK(g, shuttingDownLock, "shutting_down_lock", WRITE);
        startPassed_ = 1;
    }
    errp->rel_ref();
}

// Looks at all the directories this machine needs and reports each bad one, rather than stopping
// at the first. LOG is always needed, EXECUTE only with flags[2], and SPOOL with flags[1] or
// flags[2].
bool Master::checkWorkingDirectories(const int *flags) {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    if (!mc) return false;
    bool node = flags[1] || flags[2];
    struct {
        const char *keyword;
        const string &dir;
        bool needed;
    } dirs[] = {{"LOG", mc->log_dir, true},
                {"SPOOL", mc->spool_dir, node},
                {"EXECUTE", mc->execute_dir, flags[2] != 0}};
    bool ok = true;
    for (auto &d : dirs) {
        if (!d.needed) continue;
        // Stays null as long as no test fails. The tests run from the plainest to the most
        // particular, so the reason given is the first that applies, and stat is never asked about
        // an empty or relative path.
        const char *why = nullptr;
        struct stat st;
        if (d.dir.empty())
            why = "not specified in config file";
        else if (d.dir.c_str()[0] != '/')
            why = "not an absolute path";
        else if (stat(d.dir.c_str(), &st) != 0)
            why = strerror(errno);
        else if (!S_ISDIR(st.st_mode))
            why = "not a directory";
        else if (access(d.dir.c_str(), W_OK | X_OK) != 0)
            why = "not writable";
        if (!why) continue;
        // A daemon without its directory ends at once after every start: refuse the start instead.
        dprintfx(D_ALWAYS, 0, "%s=%s: %s.\n", d.keyword, d.dir.c_str(), why);
        ok = false;
    }
    return ok;
}

// The name must be known twice: to the configuration, by a stanza or one of the two lists, and to
// the hosts file if one is in use. Without a hosts file path the second test is left out.
// init_params() and write_to_stderr() both rely on it.
bool Master::checkMachineName() {
    const ZvCluster *c = ZvConfig::this_cluster;
    ConfigGeneration *g = ZvConfig::current();
    string me = localName();
    bool known = g && g->machineStanza(me.c_str()) != nullptr;
    for (int i = 0; c && !known && i < c->machine_list.size(); i++)
        known = Machine::nameCompare(c->machine_list[i].c_str(), me.c_str()) == 0;
    for (int i = 0; c && !known && i < c->central_managers.size(); i++)
        known = Machine::nameCompare(c->central_managers[i].c_str(), me.c_str()) == 0;
    if (!known) {
        dprintfx(D_ALWAYS, 0,
                 "This machine's name %s is not a label of the configuration: no machine stanza, "
                 "MACHINE_LIST or CENTRAL_MANAGER_LIST names it (ZELVA_HOSTNAME, else the host name, "
                 "gives the name).\n",
                 me.c_str());
        return false;
    }
    HostsFile &h = HostsFile::current();
    std::string official;
    std::vector<std::string> addrs;
    if (!h.path().empty() && !h.lookup(me.c_str(), official, addrs)) {
        dprintfx(D_ALWAYS, 0, "This machine's name %s is not in the hosts file %s.\n", me.c_str(),
                 h.path().c_str());
        return false;
    }
    return true;
}

// With authentication switched off there is nothing to test. Otherwise a trial credential is made
// through the configured socket and thrown away; its success shows that munged answers.
bool Master::checkCredentialService() {
    if (!AuthSettings::enabled()) return true;
    string socket = AuthSettings::mungeSocket(), cred, err;
    if (MungeCredential::encode(socket, "", cred, err)) return true;
    dprintfx(D_ALWAYS, 0, "The credential daemon (munged) cannot be reached through %s: %s\n", socket.c_str(),
             err.c_str());
    return false;
}

// Marks the start as failed, then shuts down. The mark has to be set first, because sigShutdown()
// turns it into the exit status: a fault found before startPassed_ is set ends with 1, the same
// fault found at a later reread with 0. The lock is released in between, since sigShutdown() takes
// it for writing itself.
void Master::refuseStart() {
    {
        ZV_MASTER_LOCK(g, shuttingDownLock, "shutting_down_lock", WRITE);
        if (!startPassed_) startFailed_ = 1;
    }
    sigShutdown();
}

// ---- supervision ----

void Master::runnableDaemons(int *flags) {
    for (int i = 0; i < NDAEMONS; i++) flags[i] = 0;
    const ZvCluster *c = ZvConfig::this_cluster;
    ZvMachineConfig *mc = ZvConfig::localMachine();
    string me = localName();
    const char *fn = "void Master::runnableDaemons(int*)";
    // Only the first central manager in the list gets the negotiator here; a machine named further
    // down does not.
    if (c && c->central_managers.size() > 0 &&
        Machine::nameCompare(c->central_managers[0].c_str(), me.c_str()) == 0) {
        flags[CM_DAEMON] = 1;
        dprintfx(D_FULLDEBUG, 0, "%s - CM_runs_here = true\n", fn);
    }
    // Without a stanza for this machine the other three flags stay 0.
    if (mc) {
        flags[SCHEDD_DAEMON] = mc->schedd_runs_here ? 1 : 0;
        flags[STARTD_DAEMON] = mc->startd_runs_here ? 1 : 0;
        flags[KBDD_DAEMON] = mc->kbdd_runs_here ? 1 : 0;
    }
    dprintfx(D_FULLDEBUG, 0, "%s - Startd_runs_here = %s\n", fn, flags[STARTD_DAEMON] ? "true" : "false");
    dprintfx(D_FULLDEBUG, 0, "%s - Schedd_runs_here = %s\n", fn, flags[SCHEDD_DAEMON] ? "true" : "false");
    dprintfx(D_FULLDEBUG, 0, "%s - Kbdd_runs_here = %s\n", fn, flags[KBDD_DAEMON] ? "true" : "false");
}

namespace {
// Joins the results of several steps, where a positive value is good, 0 a bearable fault and a
// negative one fatal; the worst wins. The steps 1, 0, 1 give 0, and 0, -1, 1 give -1. The first
// step is taken as it is.
int combine(int sofar, int step, bool first) {
    if (first) return step;
    if (sofar < 0) return sofar;
    if (sofar == 0) return step < 0 ? step : 0;
    return step == 1 ? 1 : step;
}
}  // namespace

// Tries out the daemons that should run without starting any: each is allocated, validated and
// released again, and the daemon table is not touched. With no daemon to run the result is 1.
int Master::validateRunnableDaemons(int *flags) {
    runnableDaemons(flags);
    int result = 1;
    bool first = true;
    for (int k = 0; k < NDAEMONS; k++) {
        if (!flags[k]) continue;
        DaemonProcess *d = DaemonProcess::allocateDaemonProcess(k);
        if (!d) continue;
        d->get_ref("int Master::validateRunnableDaemons(int*)");
        result = combine(result, d->validate(), first);
        first = false;
        d->rel_ref("int Master::validateRunnableDaemons(int*)");
    }
    return result;
}

// Compares the wanted flags with the table, slot by slot: a daemon that is there and wanted is
// reconfigured, one no longer wanted is told to end, and a missing one is started. The result
// follows combine(), and a slot with nothing to do counts as 1. The caller holds the configuration
// and the shutdown state.
int Master::startStopReconfig(int *flags, std::vector<DaemonProcess *> &stopped) {
    int result = 1;
    bool first = true;
    ZV_MASTER_LOCK(g, daemonListLock, "daemon_list_lock", WRITE);
    for (int k = 0; k < NDAEMONS; k++) {
        int step = 1;
        DaemonProcess *d = daemons[k];
        if (d && flags[k]) {
            // A running daemon whose new settings do not pass keeps running as it was; it is only
            // not told to reconfigure.
            step = d->validate();
            if (step > 0) d->reconfigDaemon();
        } else if (d) {
            d->terminateDaemon();
            // The table's reference moves to the list, and the caller must wait for the daemon and
            // release it. Waiting here would hold the table's lock until the daemon is gone.
            stopped.push_back(d);
            daemons[k] = nullptr;
        } else if (flags[k]) {
            d = DaemonProcess::allocateDaemonProcess(k);
            if (d) {
                d->get_ref("int Master::startStopReconfig(int*, UiList<DaemonProcess>&)");
                step = d->validate();
                // Anything below 1 keeps a new daemon out: the reference just taken is given back
                // and the slot stays empty, so the next call tries again.
                if (step < 1) {
                    d->rel_ref("int Master::startStopReconfig(int*, UiList<DaemonProcess>&)");
                } else {
                    daemons[k] = d;
                    d->startDaemonThread();
                }
            }
        }
        result = combine(result, step, first);
        first = false;
    }
    return result;
}

// Makes the running daemons match the configuration. The ones that were stopped are awaited after
// all the locks are released. A fatal result shuts the master down, while 0 is only logged.
void Master::moveDaemons() {
    std::vector<DaemonProcess *> stopped;
    int result = 1;
    {
        // Lock order: the configuration, the shutdown state, the daemon table.
        SemaphoreConfig &cfg = SemaphoreConfig::theLock();
        cfg.pr();
        {
            ZV_MASTER_LOCK(s, shuttingDownLock, "shutting_down_lock", READ);
            // The read hold lasts until the daemons are started. sigShutdown() needs the same lock
            // for writing, so a shutdown either comes first and nothing is started, or comes later
            // and finds the new daemons in the table.
            if (!shutdownFlag) {
                int flags[NDAEMONS];
                runnableDaemons(flags);
                result = startStopReconfig(flags, stopped);
            }
        }
        cfg.v();
    }
    for (DaemonProcess *d : stopped) {
        waitForEnd(d);
        d->rel_ref("void Master::moveDaemons()");
    }
    if (result < 0) {
        dprintfx(D_ALWAYS, 0, "Zelvane will be terminated.\n");
        // Called with no lock held, since it takes the shutdown lock for writing.
        sigShutdown();
    } else if (result == 0) {
        dprintfx(D_ALWAYS, 0, "Zelvane will be not be terminated.\n");
    }
}

// Blocks until the daemon's exitEvent is posted, which also covers one that had already ended. The
// bound runs from this call and is measured on a steady clock, so changing the system time does
// not shift it. After SIGKILL the wait goes on without a bound.
void Master::waitForEnd(DaemonProcess *d) {
    // A daemon that does not answer its SIGTERM holds the master's stop only for a bound: then it
    // is killed, and what it stored is what it left.
    const int bound = kEndBoundSeconds;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(bound);
    bool killed = false;
    // The waiter may be the signal thread, which also reaps children: reap here while waiting.
    while (!d->exitEvent.posted()) {
        Process::reap();
        if (d->exitEvent.posted()) break;
        // killed keeps the signal and its message to a single time, although the loop goes on.
        if (!killed && std::chrono::steady_clock::now() >= until) {
            killed = true;
            dprintfx(D_ALWAYS, 0,
                     "%s (pid %d) did not end within %d seconds of its SIGTERM; it is sent SIGKILL.\n",
                     d->name.c_str(), d->pid(), bound);
            d->kill(SIGKILL);
        }
        usleep(10000);
    }
}

// Tells every daemon to end before waiting for the first, so they end side by side and the stop
// takes about as long as the slowest. The slots are emptied under the lock, which is released
// before the waiting, so each daemon is awaited and released by one caller only.
void Master::terminateDaemons() {
    std::vector<DaemonProcess *> stopped;
    {
        ZV_MASTER_LOCK(g, daemonListLock, "daemon_list_lock", WRITE);
        for (auto &d : daemons) {
            if (!d) continue;
            d->terminateDaemon();
            stopped.push_back(d);
            d = nullptr;
        }
    }
    for (DaemonProcess *d : stopped) {
        waitForEnd(d);
        d->rel_ref("void Master::terminateDaemons()");
    }
}

// Limits the allowed restarts to the range 0 to 120 and spreads the hour over them: 120 gives
// 30000 ms, 12 gives 300000 ms.
void Master::setRestartBudget(int perHour) {
    restartsPerHour = perHour;
    dprintfx(D_FULLDEBUG, 0, "CONFIG - Master::init_params - RestartsPerHour = %d\n", restartsPerHour);
    if (restartsPerHour > 120) {
        restartsPerHour = 120;
        dprintfx(D_FULLDEBUG, 0, "Reduced RESTARTS_PER_HOUR to %d\n", restartsPerHour);
    }
    if (restartsPerHour < 0) restartsPerHour = 0;
    // 0 needs a case of its own, as it would otherwise be a division by zero.
    restartInterval = restartsPerHour == 0 ? 32767 : 3600000 / restartsPerHour;
    restartTimer.update_interval(restartInterval);
}

// A read hold is enough, because the slots themselves do not change; empty ones are passed over.
void Master::decrementRestartCounts() {
    ZV_MASTER_LOCK(g, daemonListLock, "daemon_list_lock", READ);
    for (auto *d : daemons)
        if (d) d->decrementRestartCount();
}

// ---- shutdown, restart, reconfiguration ----

void Master::sigShutdown() {
    bool start = false;
    {
        ZV_MASTER_LOCK(g, shuttingDownLock, "shutting_down_lock", WRITE);
        if (!shutdownFlag) {
            // The status is settled by whoever raises the flag, so a later call cannot change it.
            exitCode = startFailed_ ? 1 : 0;
            shutdownFlag = 1;
            start = true;
        }
    }
    if (!start) return;
    // The stop runs in a thread of its own because it waits for the daemons, while callers such as
    // the signal handlers must return. If no thread can be made, the process ends at once with 1,
    // since the flag is already up and no later call would try again.
    int rc = Thread::start(Thread::default_attrs, &Master::startShutdown, this, 0, "shutdown");
    if (rc < 0) {
        dprintfx(D_ALWAYS, 0, "Cannot start new shutdown thread. rc = %d\n", rc);
        fflush(nullptr);
        _exit(1);
    }
}

bool Master::shuttingDownNow() {
    ZV_MASTER_LOCK(g, shuttingDownLock, "shutting_down_lock", READ);
    return shutdownFlag != 0;
}

// The timers go first, so that no timed work comes in between; then the daemons end, and last the
// process. shutdown() does not return.
void Master::startShutdown(void *arg) {
    Master *m = static_cast<Master *>(arg);
    m->stopTimers();
    m->terminateDaemons();
    m->shutdown();
}

// An interval of 0 switches a timer off. fsTimer is made separately and may be null.
void Master::stopTimers() {
    if (fsTimer) fsTimer->update_interval(0);
    restartTimer.update_interval(0);
    cmrTimer.update_interval(0);
    scheddHostTimer.update_interval(0);
}

void Master::shutdown() {
    // The listeners close first, so no new command comes in while the process is ending.
    stopListeners();
    int code;
    {
        ZV_MASTER_LOCK(g, shuttingDownLock, "shutting_down_lock", READ);
        code = exitCode;
    }
    // The stop waits for no mail: a mail program still running (an obituary on its way) is
    // ended with its group, so that nothing of it outlives the master.
    Mailer::abandonAll();
    dprintfx(D_ALWAYS, 0, "%s is exiting with status %d\n", myName(), code);
    fflush(nullptr);
    // Other threads still run: leave without running the program's destructors under them.
    _exit(code);
}

// Ends the process without stopping the daemons, unlike sigShutdown(). The first caller raises the
// flag and leaves with its own status. If a shutdown is already under way, the process ends at
// once with 1, whatever status was asked for.
void Master::exit(int status) {
    bool was = false;
    {
        ZV_MASTER_LOCK(g, shuttingDownLock, "shutting_down_lock", WRITE);
        if (!shutdownFlag) {
            shutdownFlag = 1;
            exitCode = status;
        } else {
            was = true;
        }
    }
    // shutdown() ends in _exit, so the lines below are reached only when a shutdown had already
    // begun.
    if (!was) shutdown();
    dprintfx(D_ALWAYS, 0, "Master::exit() called during shutdown, exiting immediately.\n");
    fflush(nullptr);
    _exit(1);
}

void Master::handleSigquit() {
    dprintfx(D_ALWAYS, 0, "Received SIGQUIT, shutting down master...\n");
    sigShutdown();
}

void Master::handleSigterm() {
    dprintfx(D_ALWAYS, 0, "Received SIGTERM, shutting down master...\n");
    sigShutdown();
}

void Master::handleSigint() {
    dprintfx(D_ALWAYS, 0, "Received SIGINT. Killing and restarting all daemons...\n");
    // Run in a thread because ending and restarting the daemons can take long, and the handler
    // should return.
    int rc =
        Thread::start(Thread::default_attrs, &Master::sigintShutdownRestart, this, 0, "shutdown-restart");
    if (rc < 0) {
        dprintfx(D_ALWAYS, 0, "Cannot start new shutdown-restart thread. rc = %d\n", rc);
        fflush(nullptr);
        _exit(1);
    }
}

void Master::handleSighup() {
    dprintfx(D_ALWAYS, 0, "Received SIGHUP. Rereading configuration files...\n");
    reconfigCmd();
}

// Ends all the daemons, then lets moveDaemons() fill the empty table again. If a shutdown has
// begun meanwhile, moveDaemons() starts nothing and the daemons stay down.
void Master::sigintShutdownRestart(void *arg) {
    Master *m = static_cast<Master *>(arg);
    m->terminateDaemons();
    m->moveDaemons();
}

void Master::shutdownCmd() {
    dprintfx(D_ALWAYS, 0, "Master shutting down now.\n");
    sigShutdown();
}

// Replaces the running program with the one at masterExecutable, after the listeners and daemons
// have ended. If that works, execl does not return and the process keeps its pid; if not, the
// master shuts down. Does nothing when a shutdown is already under way.
void Master::restart_master() {
    {
        ZV_MASTER_LOCK(g, shuttingDownLock, "shutting_down_lock", WRITE);
        if (shutdownFlag) return;
        // Raised without starting the shutdown thread: it keeps moveDaemons() from starting
        // daemons, and other shutdown calls from interfering, until the exec.
        shutdownFlag = 1;
    }
    stopListeners();
    terminateDaemons();
    // The new image knows nothing of a mail program this one runs.
    Mailer::abandonAll();
    NetProcess::setEuid(0);
    // Of the options only -r is handed on, which makes the new master skip the checks of a first
    // start; the others, such as -f or -d, are not repeated.
    execl(masterExecutable.c_str(), myName(), "-r", static_cast<char *>(nullptr));
    // Saved before the user id is changed back, which may overwrite errno.
    int err = errno;
    NetProcess::unsetEuid();
    dprintfx(D_ALWAYS, 0,
             "Error: Exec of \"%s\" on \"%s\" failed - errno = %d. Zelvane will be terminated.\n", masterName,
             localName().c_str(), err);
    {
        ZV_MASTER_LOCK(g, shuttingDownLock, "shutting_down_lock", WRITE);
        // Taken back because sigShutdown() does nothing while the flag is up, and the master would
        // stay on without daemons or listeners. The daemon table is already empty, so the second
        // stop finds none to end.
        shutdownFlag = 0;
    }
    sigShutdown();
}

// Rereads the configuration and applies it to the master and its daemons. The reading and the
// master's own settings happen under the write hold, so others do not see them half changed; the
// daemons follow after it is released.
void Master::reconfigCmd() {
    // Raised first, because init_params() and write_to_stderr() tell a reread from a first start
    // by it.
    reconfigCountM++;
    static const char fn[] = "void Master::reconfigCmd()";
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    // A control transaction's handler holds the lock shared: traded for the write hold, taken back
    // at the end.
    int traded = cfg.takeWrite(fn);
    if ((cmFlags & 0x80) && cmRole == 2) exit_CM_state(0);
    savelogMailArmed = 1;
    // If no configuration has been read yet, there is nothing to reread and a first load is tried.
    int r = ZvConfig::current() ? ZvConfig::reread() : ZvConfig::load();
    if (r < 0)
        dprintfx(D_ALWAYS, 0, "%s: the configuration could not be read again; the old one stays\n", myName());
    applyQueueSettings();
    init_queues();
    // Only after a successful read; otherwise the records still fit the old configuration, which
    // stays in force. The steps around it run either way, with whichever configuration is current.
    if (r >= 0) renewMachineRecords();
    reconfig_count_++;
    init_params();
    // Has to be released before moveDaemons(), which takes the configuration lock itself and may
    // then wait for daemons to end.
    cfg.releaseWrite(fn);
    moveDaemons();
    // cmRole may have changed in the steps above, so the timer is set anew: every 5000 ms in role
    // 2, otherwise off.
    scheddHostTimer.update_interval(cmRole == 2 ? 5000 : 0);
    cfg.retakeShared(traded, fn);
}
