#include "starter/JobMgr.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/MainDispatcher.h"
#include "fwork/ProcessLimit.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"
#include "starter/Starter.h"
#include "starter/StarterProcess.h"
#include "starter/StatusMgr.h"
#include "starter/trans/GetCredentialsOutboundTransaction.h"
#include "starter/trans/GetExecutableOutboundTransaction.h"
#include "starter/trans/UserTasksTerminatedOutboundTransaction.h"
#include "stepfile/StatusFile.h"

extern char **environ;

long long JobMgr::exit_timer_ms = 120000;

namespace {

ZvMachineConfig *local() { return ZvConfig::localMachine(); }

string localHost() {
    ZvMachineConfig *mc = local();
    return mc ? mc->name : string();
}

StepVars *varsOf(Step *s) { return static_cast<JobStep *>(s)->stepVars(); }

// The umask of the step's text: R, W and X in their places mask those bits.
mode_t umaskOf(const string &text) {
    static const char letters[] = "RWXRWXRWX";
    mode_t m = 0;
    for (int i = 0; i < 9 && i < text.length(); i++)
        if (text[i] == letters[i]) m |= static_cast<mode_t>(0400 >> i);
    return m;
}

// Opens a standard file of the task on fd (in the child, as the owner).
bool openStd(int fd, const string &dir, const string &name, int flags) {
    string path = name.length() && name[0] == '/' ? name : dir + "/" + name;
    int got = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (got < 0) return false;
    if (got != fd) {
        if (dup2(got, fd) < 0) return false;
        close(got);
    } else {
        fcntl(fd, F_SETFD, 0);
    }
    return true;
}

void nullStdio() {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    for (int i = 0; i < 3; i++)
        if (fd != i) dup2(fd, i);
    if (fd > 2) close(fd);
}

// The parent of each process (from its stat line, read past the command's last ')').
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    DIR *d = opendir("/proc");
    if (!d) return out;
    while (struct dirent *e = readdir(d)) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0) continue;
        char path[64], buf[512];
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n <= 0) continue;
        buf[n] = 0;
        char *rp = strrchr(buf, ')');
        if (!rp) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(rp + 1, " %c %d", &state, &ppid) == 2 && state != 'Z') out[pid] = ppid;
    }
    closedir(d);
    return out;
}

}  // namespace

JobMgr::JobMgr(Job *job)
    : job_(job), step_(nullptr), status_file_(nullptr), status_mgr_(nullptr), master_task_(nullptr) {
    UiLink<Step> *cur = nullptr;
    step_ = job_->getFirstStep(cur);
    ZvMachineConfig *mc = local();
    status_file_ = new StatusFile(step_->id(), mc ? mc->execute_dir : string());
    if (job_->credential) status_file_->owner(job_->credential->uname);
    status_mgr_ = new StatusMgr(step_, status_file_, this);
    master_task_ = step_->masterTask();
    env_.initEnv(step_);
}

JobMgr::~JobMgr() {
    cancelExitTimer();
    delete env_reader_;
    delete status_mgr_;
    delete status_file_;
}

string JobMgr::catalogMsg(int set, int number, const char *fmt, ...) {
    (void)set;
    (void)number;
    va_list ap;
    va_start(ap, fmt);
    char buf[2048];
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return string(buf);
}

int JobMgr::runJob() {
    // The status file is the execute-node daemon's; a step started without one gets it here.
    status_file_->create();
    status_mgr_->stepInitialization();
    Credential *c = job_->credential;
    if (!c || c->isPrivileged()) {
        stepError(catalogMsg(19, 17, "%s: Cannot run a job for root, uid=%d, gid=%d.\n", dprintf_command(),
                             c ? c->uid : 0, c ? c->gid : 0),
                  12);
        return 1;
    }
    if (ZvIdentity::lookup(c->uname.c_str(), owner_) != 0 || owner_.uid == 0) {
        stepError(
            catalogMsg(19, 20, "%s: Uid cannot be verified on %s.\n", dprintf_command(), localHost().c_str()),
            12);
        return 1;
    }
    const ZvCluster *cl = ZvConfig::this_cluster;
    if (ZvIdentity::lookup((cl ? cl->admin_user : string("zelva")).c_str(), admin_) != 0)
        admin_ = ZvIdentity::User();
    env_.initPrologEnv(step_, job_, jobType(), status_file_);
    env_.initTaskEnv(owner_.name, owner_.home, owner_.shell);
    return runProlog();
}

int JobMgr::jobRecovery() {
    dprintfx(D_ALWAYS, 0, "%s Starter is running in recovery mode.\n", Starter::step_id);
    status_mgr_->restoreStatusRecord();
    status_mgr_->stepInitialization();
    Credential *c = job_->credential;
    if (c && !c->isPrivileged() && ZvIdentity::lookup(c->uname.c_str(), owner_) == 0 && owner_.uid != 0)
        env_.initTaskEnv(owner_.name, owner_.home, owner_.shell);
    else
        owner_ = ZvIdentity::User();
    const ZvCluster *cl = ZvConfig::this_cluster;
    if (ZvIdentity::lookup((cl ? cl->admin_user : string("zelva")).c_str(), admin_) != 0)
        admin_ = ZvIdentity::User();
    // A final code the file already holds stays; otherwise the step ends here.
    if (!status_mgr_->terminated()) {
        bool pending = status_mgr_->state() == Status::PENDING;
        string m =
            pending
                ? catalogMsg(19, 53,
                             "%s: The Zelva_starter process terminated before the job step completed. The "
                             "job step is rejected.\n",
                             dprintf_command())
                : catalogMsg(19, 34,
                             "%s: The Zelva_starter process terminated before the job step completed. The "
                             "job step is vacated.\n",
                             dprintf_command());
        status_mgr_->setState(pending ? Status::REJECTED : Status::VACATED, m);
    }
    status_mgr_->restore();
    ZvMachineConfig *mc = local();
    if (!mc || mc->job_epilog.empty()) status_mgr_->epilogComplete();
    // The owner's credentials are not fetched again here: the user's epilog is not run in recovery.
    if (status_mgr_->ueEpilogPending()) status_mgr_->ueEpilogComplete();
    if (status_mgr_->epilogPending() && env_.restore(status_file_) != 0)
        dprintfx(D_ALWAYS, 0, "Environement restore failed, attempting epilogs anyway\n.");
    cleanupJob();
    return 0;
}

int JobMgr::initAdminChild() {
    // The prolog and epilog run as the administrator account, in its home, with nothing open.
    if (admin_.uid == (uid_t)-1 || ZvIdentity::become(admin_) != 0) return -1;
    setpgid(0, 0);
    if (chdir(admin_.home.c_str()) != 0 && chdir("/") != 0) return -1;
    nullStdio();
    environ = child_envp_.data();
    return 0;
}

int JobMgr::becomeOwner() { return ZvIdentity::become(owner_); }

int JobMgr::initMasterTask() {
    StepVars *sv = varsOf(step_);
    setpgid(0, getpid());
    // Limits first, while the limits may still be raised; the identity change can only lower them.
    static const int kinds[] = {ZvLimit::CPU,       ZvLimit::CORE, ZvLimit::DATA,
                                ZvLimit::FILE_SIZE, ZvLimit::RSS,  ZvLimit::STACK};
    for (int k : kinds) {
        ZvLimit *l = sv ? sv->limit(k) : nullptr;
        if (!l) continue;
        ProcessLimit pl(k);
        pl.hard = l->hard;
        pl.soft = l->soft;
        string detail;
        if (pl.set(step_->id(), dprintf_command(), detail) != 0) return -1;
    }
    umask(umaskOf(step_->umask));
    if (becomeOwner() != 0) return -1;
    string iwd = sv ? sv->iwd : string();
    if (iwd.empty()) iwd = owner_.home;
    if (chdir(iwd.c_str()) != 0) return -1;
    string in = sv && !sv->in.empty() ? sv->in : string("/dev/null");
    string out = sv && !sv->out.empty() ? sv->out : string("/dev/null");
    string err = sv && !sv->err.empty() ? sv->err : string("/dev/null");
    if (!openStd(0, iwd, in, O_RDONLY)) return -1;
    if (!openStd(1, iwd, out, O_WRONLY | O_CREAT | O_TRUNC)) return -1;
    if (err != out) {
        if (!openStd(2, iwd, err, O_WRONLY | O_CREAT | O_TRUNC)) return -1;
    } else if (dup2(1, 2) < 0) {
        return -1;
    }
    return 0;
}

int JobMgr::childInit(StarterProcess *p) {
    switch (p->kind()) {
        case StarterProcess::PROLOG:
        case StarterProcess::EPILOG:
            return initAdminChild();
        case StarterProcess::CHECK_PRIV:
            if (becomeOwner() != 0) _exit(1);
            umask(umaskOf(step_->umask));
            return 0;
        case StarterProcess::MASTER_TASK:
            return initMasterTask();
        case StarterProcess::UE_PROLOG:
            if (becomeOwner() != 0) _exit(1);
            setpgid(0, 0);
            return 0;
        case StarterProcess::UE_EPILOG:
            if (becomeOwner() != 0) _exit(1);
            if (!child_dir_.empty() && chdir(child_dir_.c_str()) != 0) return -1;
            return 0;
        default:
            return 0;
    }
}

int JobMgr::runProlog() {
    status_mgr_->prologProcessingStarted();
    ZvMachineConfig *mc = local();
    string prolog = mc ? mc->job_prolog : string();
    if (prolog.empty()) {
        dprintfx(D_ALWAYS, 0, "%s Prolog not run, no program was specified.\n", Starter::step_id);
        return continueSetup();
    }
    child_env_ = env_.getPrologEnv();
    child_envp_ = Environment::array(child_env_);
    dprintfx(D_STARTER, 0, "%s Using execle to start prolog, \"%s\".\n", Starter::step_id, prolog.c_str());
    auto *p = new StarterProcess(StarterProcess::PROLOG, this);
    char *argv[] = {const_cast<char *>(prolog.c_str()), nullptr};
    if (Process::spawnv(p, nullptr, 0, nullptr, prolog.c_str(), argv) < 0) {
        int e = errno;
        delete p;
        stepError(catalogMsg(19, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", dprintf_command(),
                             "prolog", e, strerror(e)),
                  12);
        return 1;
    }
    processes_.insert(processes_.begin(), p);
    dprintfx(D_ALWAYS, 0, "%s Prolog program, %s, started (pid=%d process count=%d).\n", Starter::step_id,
             prolog.c_str(), p->pid(), static_cast<int>(processes_.size()));
    return 0;
}

void JobMgr::prologExit(StarterProcess *p) {
    cancelExitTimer();
    dprintfx(D_STARTER, 0, "%s Prolog process (%d) exited, process_count=%d.\n", Starter::step_id, p->pid(),
             static_cast<int>(processes_.size()));
    int status = p->waitStatus();
    env_.setPrologExitStatus(status, status_file_);
    ZvMachineConfig *mc = local();
    bool ok = status_mgr_->prologComplete(status, mc ? mc->job_prolog.c_str() : "");
    delete p;
    if (ok) {
        continueSetup();
        return;
    }
    runEpilog();
}

int JobMgr::continueSetup() {
    ZvMachineConfig *mc = local();
    string exec_dir = mc ? mc->execute_dir : string();
    if (exec_dir.empty() || chdir(exec_dir.c_str()) != 0) {
        int e = errno;
        stepError(catalogMsg(1, 2, "%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n",
                             dprintf_command(), "execute", exec_dir.c_str(), localHost().c_str(),
                             static_cast<int>(geteuid()), e, strerror(e)),
                  12);
        return 1;
    }
    // The step's own directory: made by root, then the owner's; the execute directory stays root's.
    step_dir_ = exec_dir + "/" + step_->id();
    struct stat st;
    if (mkdir(step_dir_.c_str(), 0700) != 0 && errno != EEXIST) {
        int e = errno;
        stepError(catalogMsg(1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n", dprintf_command(),
                             step_dir_.c_str(), 0700, e, strerror(e)),
                  12);
        return 1;
    }
    int dfd = open(step_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0 || fstat(dfd, &st) != 0 || (st.st_uid != 0 && st.st_uid != owner_.uid) ||
        fchown(dfd, owner_.uid, owner_.gid) != 0 || fchmod(dfd, 0700) != 0) {
        int e = errno;
        if (dfd >= 0) close(dfd);
        stepError(catalogMsg(1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n", dprintf_command(),
                             step_dir_.c_str(), 0700, e, strerror(e)),
                  12);
        return 1;
    }
    close(dfd);
    // Credentials the job queue daemon holds for the job are fetched (as root) before the set-up.
    Credential *cred = job_->credential;
    if (cred && (cred->flags & (0x1 | 0x4 | 0x1000)) && Starter::theStarter) {
        const ZvCluster *c = ZvConfig::this_cluster;
        Starter::theStarter->transmitStatus(Starter::TRANSMIT_OK);
        auto *t = new GetCredentialsOutboundTransaction(cred, step_->id());
        t->get_ref(nullptr);
        Starter::theStarter->queueTo(job_->schedd_host, c ? c->schedd_stream_port : 9605)
            ->enQueue(t, nullptr);
        bool ok = t->status() != 0;
        t->rel_ref(nullptr);
        if (!ok) {
            stepError(catalogMsg(19, 22, "%s: Cannot get user credentials from Schedd.\n", dprintf_command()),
                      12);
            return 1;
        }
    }
    if (master_task_ && masterSetup()) return 1;
    string err;
    if (Starter::theStarter &&
        Starter::theStarter->childListenSocket(step_->id(), owner_.uid, owner_.gid, err)) {
        stepError(err, 12);
        return 1;
    }
    return runUeProlog();
}

int JobMgr::runCheckPriv() {
    StepVars *sv = varsOf(step_);
    ZvMachineConfig *mc = local();
    string starter = mc && !mc->starter.empty() ? mc->starter : string("Zelva_starter");
    int slash = starter.rfind('/');
    string prog = (slash >= 0 ? starter.substr(0, slash) : string(".")) + "/zvcheckpriv";
    string iwd = sv && !sv->iwd.empty() ? sv->iwd : owner_.home;
    string in = sv && !sv->in.empty() ? sv->in : string("/dev/null");
    string out = sv && !sv->out.empty() ? sv->out : string("/dev/null");
    string err = sv && !sv->err.empty() ? sv->err : string("/dev/null");
    dprintfx(D_STARTER, 0, "%s Using execv to start zvcheckpriv program, \"%s\".\n", Starter::step_id,
             prog.c_str());
    int pfd[2];
    if (pipe2(pfd, O_CLOEXEC) != 0) pfd[0] = pfd[1] = -1;
    int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    int fds[3] = {nul, nul, pfd[1]};
    char *argv[] = {const_cast<char *>("zvcheckpriv"), const_cast<char *>(iwd.c_str()),
                    const_cast<char *>(in.c_str()),    const_cast<char *>(out.c_str()),
                    const_cast<char *>(err.c_str()),   nullptr};
    auto *p = new StarterProcess(StarterProcess::CHECK_PRIV, this);
    int pid = Process::spawnv(p, nullptr, 0, fds, prog.c_str(), argv);
    int e = errno;
    if (nul >= 0) close(nul);
    if (pfd[1] >= 0) close(pfd[1]);
    if (pid < 0) {
        if (pfd[0] >= 0) close(pfd[0]);
        delete p;
        stepError(catalogMsg(19, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", dprintf_command(),
                             "check privilege program", e, strerror(e)),
                  12);
        return 1;
    }
    processes_.insert(processes_.begin(), p);
    check_priv_output_.clear();
    char buf[132];
    ssize_t n;
    while (pfd[0] >= 0 && ((n = read(pfd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) check_priv_output_ += string(buf, static_cast<int>(n));
    if (pfd[0] >= 0) close(pfd[0]);
    return 0;
}

void JobMgr::checkPrivExit(StarterProcess *p) {
    cancelExitTimer();
    int status = p->waitStatus();
    dprintfx(D_STARTER, 0, "%s zvcheckpriv program process (%d) exited, process_count=%d.\n",
             Starter::step_id, p->pid(), static_cast<int>(processes_.size()));
    delete p;
    int sig = status & 0x7f;
    int code = (status >> 8) & 0xff;
    if (code > 128) code -= 256;
    dprintfx(D_ALWAYS, 0, "%s zvcheckpriv program exited, termsig = %d, coredump = %d, retcode = %d\n",
             Starter::step_id, sig, (status & 0x80) ? 1 : 0, code);
    if (status_mgr_->terminated()) {
        cleanupJob();
        return;
    }
    if (sig) {
        dprintfx(D_ALWAYS, 0, "%s The zvcheckpriv program exited with signal %d.\n", Starter::step_id, sig);
        stepError(catalogMsg(19, 25, "%s: Unable to validate privileges for stdio.\n", dprintf_command()),
                  12);
        return;
    }
    const char *which = code == -1 ? "stdin" : code == -2 ? "stdout" : code == -3 ? "stderr" : nullptr;
    if (code == 0) {
        setupComplete();
    } else if (code == 1) {
        stepError(catalogMsg(19, 19, "%s: Cannot set user credentials.\n", dprintf_command()), 12);
    } else if (which) {
        stepError(catalogMsg(19, 24, "%s: Cannot open %s file. %s\n", dprintf_command(), which,
                             check_priv_output_.c_str()),
                  12);
    } else {
        stepError(catalogMsg(19, 25, "%s: Unable to validate privileges for stdio.\n", dprintf_command()),
                  12);
    }
}

int JobMgr::setupComplete() {
    status_mgr_->setupComplete();
    return runMaster();
}

int JobMgr::runMaster() {
    StepVars *sv = varsOf(step_);
    string shell = sv && !sv->shell.empty() ? sv->shell : string("/bin/sh");
    string command;
    if (master_task_) {
        TaskVars *tv = master_task_->taskVars();
        command = executable_path_.empty() ? tv->executable : executable_path_;
        if (!tv->execArgs.empty()) command += " " + tv->execArgs;
    } else if (sv) {
        command = sv->executable;
        if (!sv->arguments.empty()) command += " " + sv->arguments;
    }
    string line = "exec " + command;
    env_.setPwdVar(sv && !sv->iwd.empty() ? sv->iwd : owner_.home);
    child_env_ = env_.getTaskEnv();
    child_envp_ = Environment::array(child_env_);
    dprintfx(D_STARTER, 0, "%s Using setpenv to start task, \"%s -c %s\", for user %s.\n", Starter::step_id,
             shell.c_str(), line.c_str(), owner_.name.c_str());
    char *argv[] = {const_cast<char *>(shell.c_str()), const_cast<char *>("-c"),
                    const_cast<char *>(line.c_str()), nullptr};
    auto *p = new StarterProcess(StarterProcess::MASTER_TASK, this);
    if (Process::spawnUser(p, nullptr, nullptr, owner_.name.c_str(), 0x1, child_envp_.data(), argv) < 0) {
        int e = p->execErrno() ? p->execErrno() : errno;
        delete p;
        stepError(catalogMsg(19, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", dprintf_command(),
                             "main task", e, strerror(e)),
                  12);
        return 1;
    }
    processes_.insert(processes_.begin(), p);
    dprintfx(D_ALWAYS, 0, "%s Main task program started (pid=%d process count=%d).\n", Starter::step_id,
             p->pid(), static_cast<int>(processes_.size()));
    status_mgr_->masterRunning(p->pid());
    return 0;
}

void JobMgr::masterTaskExit(StarterProcess *p) {
    dprintfx(D_STARTER, 0, "%s Task process (%d) exited, process_count=%d.\n", Starter::step_id, p->pid(),
             static_cast<int>(processes_.size()));
    if (processes_.empty()) cancelExitTimer();
    int status = p->waitStatus();
    dprintfx(D_ALWAYS, 0, "%s Task exited, termsig = %d, coredump = %d, retcode = %d\n", Starter::step_id,
             status & 0x7f, (status & 0x80) ? 1 : 0, (status >> 8) & 0xff);
    delete p;
    // A task that left its group (setsid) or a child behind does not outlive the step.
    killDescendants();
    status_mgr_->masterTaskCompleted(status);
    env_.setMasterExitStatus(status, status_file_);
    cleanupJob();
}

void JobMgr::cleanupJob() {
    if (cleaned_up_) return;
    cleaned_up_ = true;
    killDescendants();
    if (Starter::theStarter)
        Starter::theStarter->enqueueToStartd(new UserTasksTerminatedOutboundTransaction(step_->id()));
    runUeEpilog();
}

void JobMgr::runUeEpilog() {
    if (!status_mgr_->ueEpilogPending()) {
        runEpilog();
        return;
    }
    ZvMachineConfig *mc = local();
    string prog = mc ? mc->user_epilog : string();
    if (prog.empty()) {
        dprintfx(D_ALWAYS, 0, "%s User environment epilog not run, no program was specified.\n",
                 Starter::step_id);
        runEpilog();
        return;
    }
    child_env_ = env_.getUeEpilogEnv();
    child_envp_ = Environment::array(child_env_);
    child_dir_ = env_.userPwd();
    char *argv[] = {const_cast<char *>(prog.c_str()), nullptr};
    auto *p = new StarterProcess(StarterProcess::UE_EPILOG, this);
    if (Process::spawnUser(p, nullptr, nullptr, owner_.name.c_str(), 0x1, child_envp_.data(), argv) < 0) {
        delete p;
        runEpilog();
        return;
    }
    processes_.insert(processes_.begin(), p);
}

int JobMgr::masterSetup() {
    StepVars *sv = varsOf(step_);
    // Only a step that is not checkpointable runs a staged copy of its executable.
    if (!sv || sv->checkpoint != 2) return 0;
    string name = master_task_->taskVars()->executable;
    int slash = name.rfind('/');
    if (slash >= 0) name = name.substr(slash + 1);
    dprintfx(D_ALWAYS, 0, "%s run_dir = %s\n", Starter::step_id, step_dir_.c_str());
    executable_path_ = step_dir_ + "/" + name;
    struct stat st;
    if (name.empty() || lstat(executable_path_.c_str(), &st) == 0) {
        stepError(
            catalogMsg(19, 54,
                       "%1$s: 2512-939 The staged executable %2$s already exists on %3$s for the "
                       "checkpointable job step %4$s.\n",
                       dprintf_command(), executable_path_.c_str(), localHost().c_str(), step_->id().c_str()),
            12);
        return 1;
    }
    const ZvCluster *c = ZvConfig::this_cluster;
    Starter *st_ = Starter::theStarter;
    if (!st_) return 1;
    string error;
    st_->transmitStatus(Starter::TRANSMIT_OK);
    MachineQueue *q = st_->queueTo(job_->schedd_host, c ? c->schedd_stream_port : 9605);
    // The file is the owner's: made with the owner's effective ids in the owner's directory; the
    // connection stays root's.
    int fd = -1;
    int open_errno = 0;
    bool as_owner = setegid(owner_.gid) == 0 && seteuid(owner_.uid) == 0;
    if (as_owner) {
        fd = open(executable_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0775);
        open_errno = errno;
    }
    if (seteuid(0) != 0 || setegid(0) != 0) {
        dprintfx(D_ALWAYS, 0, "%s Cannot take back root after staging the executable\n", Starter::step_id);
        st_->exit(1);
    }
    if (fd < 0) {
        stepError(catalogMsg(1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n", dprintf_command(),
                             executable_path_.c_str(), 0x41, open_errno, strerror(open_errno)),
                  12);
        return 1;
    }
    auto *t = new GetExecutableOutboundTransaction(step_->id(), executable_path_, fd, &error);
    t->get_ref(nullptr);
    q->enQueue(t, nullptr);
    if (!t->status()) st_->transmitStatus(Starter::TRANSMIT_FAILED);
    t->rel_ref(nullptr);
    close(fd);
    if (st_->transmitStatus() == Starter::TRANSMIT_FAILED) {
        if (error.empty())
            error = catalogMsg(19, 23, "%s: Cannot receive executable from Schedd\n", dprintf_command());
        stepError(error, 12);
        return 1;
    }
    return 0;
}

int JobMgr::runUeProlog() {
    ZvMachineConfig *mc = local();
    string prog = mc ? mc->user_prolog : string();
    if (prog.empty()) return runCheckPriv();
    status_mgr_->uePrologProcessingStarted();
    child_env_ = env_.getTaskEnv();
    child_envp_ = Environment::array(child_env_);
    int pfd[2];
    if (pipe2(pfd, O_CLOEXEC) != 0) {
        int e = errno;
        stepError(catalogMsg(19, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", dprintf_command(),
                             "user environment prolog", e, strerror(e)),
                  12);
        return 1;
    }
    int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int fds[3] = {nul, pfd[1], pfd[1]};
    char *argv[] = {const_cast<char *>(prog.c_str()), nullptr};
    auto *p = new StarterProcess(StarterProcess::UE_PROLOG, this);
    dprintfx(D_STARTER, 0, "%s Using setpenv to start user environment prolog, \"%s\", for user %s.\n",
             Starter::step_id, prog.c_str(), owner_.name.c_str());
    int pid = Process::spawnUser(p, nullptr, fds, owner_.name.c_str(), 0x1, child_envp_.data(), argv);
    int e = errno;
    if (nul >= 0) close(nul);
    close(pfd[1]);
    if (pid < 0) {
        close(pfd[0]);
        delete p;
        stepError(catalogMsg(19, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", dprintf_command(),
                             "user environment prolog", e, strerror(e)),
                  12);
        return 1;
    }
    p->pipe_fd = pfd[0];
    ue_prolog_ = p;
    delete env_reader_;
    env_reader_ = new EnvCommandReader([this](const string &v) { env_.addUserVar(v, status_file_); });
    processes_.insert(processes_.begin(), p);
    MainDispatcher::register_fd(p->pipe_fd, &JobMgr::uePrologPipeReady, this);
    return 0;
}

void JobMgr::uePrologPipeReady(void *mgr) { static_cast<JobMgr *>(mgr)->readUePrologPipe(); }

void JobMgr::readUePrologPipe() {
    StarterProcess *p = ue_prolog_;
    if (!p || p->pipe_fd < 0) return;
    char buf[1024];
    ssize_t n = read(p->pipe_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
        MainDispatcher::register_fd(p->pipe_fd, &JobMgr::uePrologPipeReady, this);
        return;
    }
    if (n <= 0) {
        if (n < 0)
            dprintfx(D_ALWAYS, 0, "%s Error from pipe read: errno=%d [%s]\n", Starter::step_id, errno,
                     strerror(errno));
        if (env_reader_) env_reader_->finish();
        if (Starter::theStarter) Starter::theStarter->dispatcher().unregisterFd(p->pipe_fd);
        close(p->pipe_fd);
        p->pipe_fd = -1;
        p->pipe_closed = true;
        if (p->exited) uePrologExit(p);
        return;
    }
    if (env_reader_) env_reader_->feed(buf, static_cast<int>(n));
    MainDispatcher::register_fd(p->pipe_fd, &JobMgr::uePrologPipeReady, this);
}

void JobMgr::uePrologExit(StarterProcess *p) {
    cancelExitTimer();
    ue_prolog_ = nullptr;
    dprintfx(D_STARTER, 0, "%s User environment prolog process (%d) exited, process_count=%d.\n",
             Starter::step_id, p->pid(), static_cast<int>(processes_.size()));
    int status = p->waitStatus();
    delete p;
    env_.setUePrologExitStatus(status, status_file_);
    ZvMachineConfig *mc = local();
    if (status_mgr_->uePrologComplete(status, mc ? mc->user_prolog.c_str() : "")) {
        runCheckPriv();
        return;
    }
    cleanupJob();
}

void JobMgr::ueEpilogExit(StarterProcess *p) {
    dprintfx(D_STARTER, 0, "%s User environment epilog process (%d) exited, process_count=%d.\n",
             Starter::step_id, p->pid(), static_cast<int>(processes_.size()));
    delete p;
    runEpilog();
}

void JobMgr::runEpilog() {
    if (!status_mgr_->epilogPending()) {
        stepComplete();
        return;
    }
    ZvMachineConfig *mc = local();
    string prog = mc ? mc->job_epilog : string();
    if (prog.empty()) {
        dprintfx(D_ALWAYS, 0, "%s Epilog not run, no program was specified.\n", Starter::step_id);
        status_mgr_->epilogComplete();
        stepComplete();
        return;
    }
    child_env_ = env_.getEpilogEnv();
    child_envp_ = Environment::array(child_env_);
    char *argv[] = {const_cast<char *>(prog.c_str()), nullptr};
    auto *p = new StarterProcess(StarterProcess::EPILOG, this);
    if (Process::spawnv(p, nullptr, 0, nullptr, prog.c_str(), argv) < 0) {
        int e = errno;
        delete p;
        string m = catalogMsg(19, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", dprintf_command(),
                              "epilog", e, strerror(e));
        status_mgr_->statusRec()->setMessage(m, Status::MSG_INFO);
        status_mgr_->epilogComplete();
        stepComplete();
        return;
    }
    processes_.insert(processes_.begin(), p);
    dprintfx(D_ALWAYS, 0, "%s Epilog program, %s, started (pid=%d process count=%d).\n", Starter::step_id,
             prog.c_str(), p->pid(), static_cast<int>(processes_.size()));
}

void JobMgr::epilogExit(StarterProcess *p) {
    dprintfx(D_STARTER, 0, "%s Epilog process (%d) exited, process_count=%d.\n", Starter::step_id, p->pid(),
             static_cast<int>(processes_.size()));
    delete p;
    status_mgr_->epilogComplete();
    stepComplete();
}

void JobMgr::stepComplete() {
    status_mgr_->stepComplete();
    if (Starter::theStarter) Starter::theStarter->exit(0);
}

void JobMgr::childExit(StarterProcess *p) {
    for (auto it = processes_.begin(); it != processes_.end(); ++it)
        if (*it == p) {
            processes_.erase(it);
            break;
        }
    switch (p->kind()) {
        case StarterProcess::PROLOG:
            prologExit(p);
            break;
        case StarterProcess::CHECK_PRIV:
            checkPrivExit(p);
            break;
        case StarterProcess::UE_PROLOG:
            // Finished once both its end and the end of its output are seen.
            p->exited = true;
            if (p->pipe_closed) uePrologExit(p);
            break;
        case StarterProcess::MASTER_TASK:
            masterTaskExit(p);
            break;
        case StarterProcess::UE_EPILOG:
            ueEpilogExit(p);
            break;
        case StarterProcess::EPILOG:
            epilogExit(p);
            break;
        default:
            delete p;
            break;
    }
}

void JobMgr::stepError(const string &message, int code) {
    dprintfx(D_ALWAYS, 0, "%s %s", Starter::step_id, message.c_str());
    if (!status_mgr_->terminated()) status_mgr_->setState(code, message, Status::MSG_ERROR);
    status_mgr_->setTaskStates(code == 13 ? 5 : code == 12 ? 4 : code == 15 ? 6 : 3);
    if (processes_.empty()) {
        cleanupJob();
        return;
    }
    terminateStep(SIGTERM);
}

void JobMgr::signalChildren(int sig) {
    for (StarterProcess *p : processes_) {
        if (p->pid() <= 0) continue;
        if (sig != SIGCONT) {
            kill(-p->pid(), SIGCONT);
            kill(p->pid(), SIGCONT);
        }
        kill(-p->pid(), sig);
        kill(p->pid(), sig);
    }
}

void JobMgr::terminateStep(int sig) {
    signalChildren(sig);
    if (!processes_.empty()) armExitTimer();
}

void JobMgr::armExitTimer() {
    cancelExitTimer();
    if (!Starter::theStarter) return;
    exit_timer_ = Starter::theStarter->dispatcher().addTimer(exit_timer_ms, [this] {
        exit_timer_ = 0;
        killStep();
    });
}

void JobMgr::cancelExitTimer() {
    if (exit_timer_ && Starter::theStarter) Starter::theStarter->dispatcher().cancelTimer(exit_timer_);
    exit_timer_ = 0;
}

void JobMgr::killStep() {
    dprintfx(D_ALWAYS, 0, "%s Timer waiting for all processes to terminated has expired.\n",
             Starter::step_id);
    signalChildren(SIGKILL);
    killDescendants();
}

void JobMgr::killDescendants() {
    pid_t self = getpid();
    std::map<pid_t, pid_t> pp = parents();
    std::vector<pid_t> keep;
    for (StarterProcess *p : processes_) keep.push_back(p->pid());
    // Everything below the starter except the chain's running children (and what is below them).
    std::vector<pid_t> victims;
    for (auto &e : pp) {
        pid_t q = e.first;
        bool below = false, kept = false;
        for (int depth = 0; depth < 64 && q > 1; depth++) {
            for (pid_t k : keep)
                if (q == k) kept = true;
            auto it = pp.find(q);
            if (it == pp.end()) break;
            if (it->second == self) {
                below = true;
                for (pid_t k : keep)
                    if (q == k) kept = true;
                break;
            }
            q = it->second;
        }
        if (below && !kept && e.first != self) victims.push_back(e.first);
    }
    for (pid_t v : victims) kill(v, SIGKILL);
}

void JobMgr::removeOrder() {
    if (!status_mgr_->terminated()) status_mgr_->setState(Status::REMOVED);
    if (processes_.empty()) {
        cleanupJob();
        return;
    }
    terminateStep(SIGTERM);
}

void JobMgr::killOrder() {
    if (!status_mgr_->terminated()) status_mgr_->setState(Status::REMOVED);
    if (processes_.empty()) {
        cleanupJob();
        return;
    }
    terminateStep(SIGQUIT);
}

void JobMgr::vacateOrder() {
    if (!status_mgr_->terminated()) status_mgr_->setState(Status::VACATED);
    if (processes_.empty()) {
        cleanupJob();
        return;
    }
    terminateStep(SIGTERM);
}

void JobMgr::flushOrder() { vacateOrder(); }

void JobMgr::rejectOrder() {
    if (!status_mgr_->terminated()) status_mgr_->setState(Status::REJECTED);
    if (processes_.empty()) {
        cleanupJob();
        return;
    }
    terminateStep(SIGTERM);
}

void JobMgr::suspendOrder() {
    if (status_mgr_->terminated() || status_mgr_->state() == Status::SUSPENDED) return;
    signalChildren(SIGSTOP);
    status_mgr_->setState(Status::SUSPENDED, string(), 0, true);
}

void JobMgr::resumeOrder() {
    if (status_mgr_->state() != Status::SUSPENDED) return;
    signalChildren(SIGCONT);
    status_mgr_->statusRec()->clearMessages();
    status_mgr_->setState(Status::RUNNING, string(), 0, true);
}

void JobMgr::completeOrder() {
    if (!status_mgr_->terminated()) status_mgr_->setState(Status::COMPLETED);
    if (processes_.empty()) {
        cleanupJob();
        return;
    }
    terminateStep(SIGTERM);
}

void JobMgr::preemptOrder() {
    if (status_mgr_->terminated() || status_mgr_->state() == Status::PREEMPTED) return;
    preempt_saved_state_ = status_mgr_->state();
    signalChildren(SIGSTOP);
    status_mgr_->setState(Status::PREEMPTED, string(), 0, true);
}

void JobMgr::unpreemptOrder() {
    if (status_mgr_->state() != Status::PREEMPTED) return;
    signalChildren(SIGCONT);
    status_mgr_->setState(preempt_saved_state_ >= 0 ? preempt_saved_state_ : Status::RUNNING, string(), 0,
                          true);
    preempt_saved_state_ = -1;
}

void JobMgr::hardLimitExceeded(int kind) {
    dprintfx(D_ALWAYS, 0, "%s Hard limit of kind %d exceeded; the step is removed\n", Starter::step_id, kind);
    if (!status_mgr_->terminated())
        status_mgr_->setState(Status::REMOVED, catalogMsg(20, 1, "%s: Job step %s exceeded a hard limit.\n",
                                                          dprintf_command(), step_->id().c_str()));
    if (processes_.empty()) {
        cleanupJob();
        return;
    }
    terminateStep(hardLimitSignal());
}

void JobMgr::softLimitExceeded(int kind) {
    dprintfx(D_ALWAYS, 0, "%s Soft limit of kind %d exceeded\n", Starter::step_id, kind);
    signalChildren(SIGXCPU);
}

void JobMgr::childStartupFailure(int pid, const string &message) {
    dprintfx(D_ALWAYS, 0, "%s Child %d could not start: %s", Starter::step_id, pid, message.c_str());
    stepError(message, Status::REJECTED);
}
