// The chain of a step's start, link by link: the owner's check, accounting on, the prolog, the
// step's set-up, the user environment prolog, the privilege check and the master task.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/MainDispatcher.h"
#include "fwork/Process.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "starter/JobMgr.h"
#include "starter/JobMgrParts.h"
#include "starter/Starter.h"
#include "starter/StarterMsg.h"
#include "starter/StarterProcess.h"
#include "starter/StatusMgr.h"
#include "starter/trans/GetExecutableOutboundTransaction.h"
#include "stepfile/StatusFile.h"
#include "util/zvfile.h"

using jobmgr::local;
using jobmgr::localHost;
using jobmgr::varsOf;

int JobMgr::runJob() {
    // The status file is the execute-node daemon's; a step started without one gets it here.
    status_file_->create();
    status_mgr_->stepInitialization();
    Credential *c = job_->credential;
    if (!c || c->isPrivileged()) {
        stepError(starterMsg(19, 17, "%s: Cannot run a job for root, uid=%d, gid=%d.\n", dprintf_command(),
                             c ? c->uid : 0, c ? c->gid : 0),
                  12);
        return 1;
    }
    // The owner is verified after the prolog; until then nothing is done as an owner not verified.
    ZvIdentity::User who;
    if (ZvIdentity::lookup(c->uname.c_str(), who) != 0 || who.uid == 0 ||
        static_cast<int>(who.uid) != c->uid) {
        identity_error_ = 20;
    } else {
        bool gid_ok = static_cast<int>(who.gid) == c->gid;
        for (gid_t g : who.groups) gid_ok = gid_ok || static_cast<int>(g) == c->gid;
        if (gid_ok)
            owner_ = who;
        else
            identity_error_ = 21;
    }
    const ZvCluster *cl = ZvConfig::this_cluster;
    if (ZvIdentity::lookup((cl ? cl->admin_user : string("zelva")).c_str(), admin_) != 0)
        admin_ = ZvIdentity::User();
    if (getFullJob()) return 1;
    {
        // The prolog's variables go to the status file in one write, not one write each.
        StatusFile::Hold batch(status_file_);
        env_.initPrologEnv(step_, job_, jobType(), status_file_);
        env_.initTaskEnv(owner_.name, owner_.home, owner_.shell);
        if (master_task_) env_.initResourceList(buildHostList(), status_file_);
    }
    makeContainer();
    return enableTsAcct();
}

std::vector<string> JobMgr::buildHostList() {
    // Each task instance once, by task id, then the machine of each: the full job's step knows
    // every node's instances.
    Step *whole = step_;
    if (full_job_) {
        UiLink<Step> *sc = nullptr;
        for (Step *s = full_job_->getFirstStep(sc); s; s = full_job_->getNextStep(sc))
            if (s->id() == step_->id()) whole = s;
    }
    std::map<int, TaskInstance *> tree;
    if (whole->nodes) {
        UiLink<Node> *nc = nullptr;
        for (Node *n = whole->nodes->first(nc); n; n = whole->nodes->next(nc)) {
            UiLink<Task> *tc = nullptr;
            for (Task *t = n->getFirstTask(tc); t; t = n->tasks->next(tc)) {
                UiLink<TaskInstance> *ic = nullptr;
                for (TaskInstance *ti = t->instances->first(ic); ti; ti = t->instances->next(ic))
                    tree.emplace(ti->task_id, ti);
            }
        }
    }
    std::vector<string> hosts;
    for (auto &e : tree)
        if (e.first >= 0 || tree.size() == 1) hosts.push_back(e.second->machine_name);
    return hosts;
}

int JobMgr::enableTsAcct() {
    ZvMachineConfig *mc = local();
    if (!mc || !mc->ts_exclusive_accounting || step_->node_usage != Step::NOT_SHARED) return runProlog();
    status_mgr_->tsAcctEnabled();
    string uid = string::format("%d", static_cast<int>(owner_.uid));
    dprintfc(D_STARTER, "%s Using execv to start TS accounting program, \"%s\".Uid(%s)\n", Starter::step_id,
             ts_acct_on_program, uid.c_str());
    string m;
    if (!startTsAcct(StarterProcess::TS_ACCT_ON, ts_acct_on_program, uid, m)) {
        status_mgr_->tsAcctFailed(m);
        return runProlog();
    }
    return 0;
}

int JobMgr::runProlog() {
    status_mgr_->prologProcessingStarted();
    ZvMachineConfig *mc = local();
    string prolog = mc ? mc->job_prolog : string();
    if (prolog.empty()) {
        dprintfc(D_ALWAYS, "%s Prolog not run, no program was specified.\n", Starter::step_id);
        return continueSetup();
    }
    child_env_ = env_.getPrologEnv();
    child_envp_ = Environment::array(child_env_);
    dprintfc(D_STARTER, "%s Using execle to start prolog, \"%s\".\n", Starter::step_id, prolog.c_str());
    auto *p = new StarterProcess(StarterProcess::PROLOG, this);
    p->command_text = prolog;
    char *argv[] = {const_cast<char *>(prolog.c_str()), nullptr};
    string m;
    if (!startChild(p, argv, false, "prolog", m)) {
        stepError(m, 12);
        return 1;
    }
    dprintfc(D_ALWAYS, "%s Prolog program, %s, started (pid=%d process count=%d).\n", Starter::step_id,
             prolog.c_str(), p->pid(), processCount());
    return 0;
}

void JobMgr::prologExit(StarterProcess *p) {
    cancelExitTimer();
    dprintfc(D_STARTER, "%s Prolog process (%d) exited, process_count=%d.\n", Starter::step_id, p->pid(),
             processCount());
    bool ok = status_mgr_->prologComplete(p, &env_);
    delete p;
    if (ok) {
        continueSetup();
        return;
    }
    runEpilog();
}
int JobMgr::continueSetup() {
    setCkptVars();
    ZvMachineConfig *mc = local();
    string exec_dir = mc ? mc->execute_dir : string();
    if (exec_dir.empty() || chdir(exec_dir.c_str()) != 0) {
        int e = errno;
        stepError(starterMsg(1, 2, "%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n",
                             dprintf_command(), "execute", exec_dir.c_str(), localHost().c_str(),
                             static_cast<int>(geteuid()), e, strerror(e)),
                  12);
        return 1;
    }
    if (identity_error_ == 20) {
        stepError(
            starterMsg(19, 20, "%s: Uid cannot be verified on %s.\n", dprintf_command(), localHost().c_str()),
            12);
        return 1;
    }
    if (identity_error_ == 21) {
        stepError(
            starterMsg(19, 21, "%s: Gid cannot be verified on %s.\n", dprintf_command(), localHost().c_str()),
            12);
        return 1;
    }
    // The run directory is the master task's node's: a node of a parallel step without it runs
    // its tasks in the initial directory and has none to remove at the end.
    if (master_task_) {
        // The step's own directory: made by root, then the owner's; the execute directory stays root's.
        step_dir_ = exec_dir + "/" + step_->id();
        struct stat st;
        if (mkdir(step_dir_.c_str(), 0700) != 0 && errno != EEXIST) {
            int e = errno;
            stepError(starterMsg(1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n",
                                 dprintf_command(), step_dir_.c_str(), 0700, e, strerror(e)),
                      12);
            return 1;
        }
        int dfd = open(step_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd < 0 || fstat(dfd, &st) != 0 || (st.st_uid != 0 && st.st_uid != owner_.uid) ||
            fchown(dfd, owner_.uid, owner_.gid) != 0 || fchmod(dfd, 0700) != 0) {
            int e = errno;
            if (dfd >= 0) close(dfd);
            stepError(starterMsg(1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n",
                                 dprintf_command(), step_dir_.c_str(), 0700, e, strerror(e)),
                      12);
            return 1;
        }
        close(dfd);
    }
    // Credentials the job queue daemon holds for the job are fetched (as root) before the set-up.
    Credential *cred = job_->credential;
    if (cred && (cred->flags & (0x1 | 0x4 | 0x1000)) && Starter::theStarter && !fetchCredentials(cred)) {
        stepError(starterMsg(19, 22, "%s: Cannot get user credentials from Schedd.\n", dprintf_command()),
                  12);
        return 1;
    }
    if (master_task_ && masterSetup()) return 1;
    string err;
    if (Starter::theStarter &&
        Starter::theStarter->childListenSocket(step_->id(), owner_.uid, owner_.gid, err)) {
        stepError(err, 12);
        return 1;
    }
    setupTaskProcessAttrs();
    return runUeProlog();
}

int JobMgr::masterSetup() {
    StepVars *sv = varsOf(step_);
    // Only a step that is not checkpointable runs a staged copy of its executable.
    if (!sv || sv->checkpoint != 2) return 0;
    string name = master_task_->taskVars()->executable;
    int slash = name.rfind('/');
    if (slash >= 0) name = name.substr(slash + 1);
    dprintfc(D_ALWAYS, "%s run_dir = %s\n", Starter::step_id, step_dir_.c_str());
    executable_path_ = step_dir_ + "/" + name;
    struct stat st;
    if (name.empty() || lstat(executable_path_.c_str(), &st) == 0) {
        stepError(
            starterMsg(19, 54,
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
        fd = openUserFile(executable_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0775,
                          USER_FILE_REGULAR);
        open_errno = errno;
    }
    if (seteuid(0) != 0 || setegid(0) != 0) {
        dprintfc(D_ALWAYS, "%s Cannot take back root after staging the executable\n", Starter::step_id);
        st_->exit(1);
    }
    if (fd < 0) {
        stepError(starterMsg(1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n", dprintf_command(),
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
            error = starterMsg(19, 23, "%s: Cannot receive executable from Schedd\n", dprintf_command());
        stepError(error, 12);
        return 1;
    }
    return 0;
}

int JobMgr::runCheckPriv() {
    StepVars *sv = varsOf(step_);
    if (sv && sv->restart_from_ckpt()) return setupComplete();
    ZvMachineConfig *mc = local();
    string starter = mc && !mc->starter.empty() ? mc->starter : string("Zelva_starter");
    int slash = starter.rfind('/');
    string prog = (slash >= 0 ? starter.substr(0, slash) : string(".")) + "/zvcheckpriv";
    string iwd = sv && !sv->iwd.empty() ? sv->iwd : owner_.home;
    string in = sv && !sv->in.empty() ? sv->in : string("/dev/null");
    string out = sv && !sv->out.empty() ? sv->out : string("/dev/null");
    string err = sv && !sv->err.empty() ? sv->err : string("/dev/null");
    dprintfc(D_STARTER, "%s Using execv to start zvcheckpriv program, \"%s\".\n", Starter::step_id,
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
        stepError(starterMsg(19, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", dprintf_command(),
                             "check privilege program", e, strerror(e)),
                  12);
        return 1;
    }
    processes_.insert(processes_.begin(), p);
    check_priv_output_.clear();
    p->pipe_fd = pfd[0];
    p->pipe_closed = pfd[0] < 0;
    check_priv_ = p;
    if (pfd[0] >= 0 && MainDispatcher::register_fd(pfd[0], &JobMgr::checkPrivPipeReady, this) != 0) {
        // No loop to watch it (a test's own driver): the check's end closes it, so read it here.
        char buf[132];
        ssize_t n;
        while ((n = read(pfd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) check_priv_output_ += string(buf, static_cast<int>(n));
        close(pfd[0]);
        p->pipe_fd = -1;
        p->pipe_closed = true;
    }
    return 0;
}

void JobMgr::checkPrivPipeReady(void *mgr) { static_cast<JobMgr *>(mgr)->readCheckPrivPipe(); }

void JobMgr::readCheckPrivPipe() {
    StarterProcess *p = check_priv_;
    if (!p || p->pipe_fd < 0) return;
    char buf[132];
    ssize_t n = read(p->pipe_fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        MainDispatcher::register_fd(p->pipe_fd, &JobMgr::checkPrivPipeReady, this);
        return;
    }
    if (n <= 0) {
        closeChildPipe(p);
        if (p->exited) checkPrivExit(p);
        return;
    }
    check_priv_output_ += string(buf, static_cast<int>(n));
    MainDispatcher::register_fd(p->pipe_fd, &JobMgr::checkPrivPipeReady, this);
}

void JobMgr::checkPrivExit(StarterProcess *p) {
    cancelExitTimer();
    check_priv_ = nullptr;
    int status = p->waitStatus();
    dprintfc(D_STARTER, "%s zvcheckpriv program process (%d) exited, process_count=%d.\n", Starter::step_id,
             p->pid(), processCount());
    delete p;
    int sig = status & 0x7f;
    int code = (status >> 8) & 0xff;
    if (code > 128) code -= 256;
    dprintfc(D_ALWAYS, "%s zvcheckpriv program exited, termsig = %d, coredump = %d, retcode = %d\n",
             Starter::step_id, sig, (status & 0x80) ? 1 : 0, code);
    if (status_mgr_->terminated()) {
        cleanupJob();
        return;
    }
    if (sig) {
        dprintfc(D_ALWAYS, "%s The zvcheckpriv program exited with signal %d.\n", Starter::step_id, sig);
        stepError(starterMsg(19, 25, "%s: Unable to validate privileges for stdio.\n", dprintf_command()),
                  12);
        return;
    }
    const char *which = code == -1 ? "stdin" : code == -2 ? "stdout" : code == -3 ? "stderr" : nullptr;
    if (code == 0) {
        setupComplete();
    } else if (code == 1) {
        stepError(starterMsg(19, 19, "%s: Cannot set user credentials.\n", dprintf_command()), 12);
    } else if (which) {
        stepError(starterMsg(19, 24, "%s: Cannot open %s file. %s\n", dprintf_command(), which,
                             check_priv_output_.c_str()),
                  12);
    } else {
        stepError(starterMsg(19, 25, "%s: Unable to validate privileges for stdio.\n", dprintf_command()),
                  12);
    }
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
            dprintfc(D_ALWAYS, "%s Error from pipe read: errno=%d [%s]\n", Starter::step_id, errno,
                     strerror(errno));
        if (env_reader_) env_reader_->finish();
        closeChildPipe(p);
        if (p->exited) uePrologExit(p);
        return;
    }
    if (env_reader_) env_reader_->feed(buf, static_cast<int>(n));
    MainDispatcher::register_fd(p->pipe_fd, &JobMgr::uePrologPipeReady, this);
}

int JobMgr::runUeProlog() {
    // From here the owner's epilog is due, even across a restart of the starter.
    status_mgr_->uePrologProcessingStarted();
    ZvMachineConfig *mc = local();
    string prog = mc ? mc->user_prolog : string();
    if (prog.empty()) {
        dprintfc(D_ALWAYS, "%s User environment prolog not run, no program was specified.\n",
                 Starter::step_id);
        return prologsComplete();
    }
    child_env_ = env_.getTaskEnv();
    child_envp_ = Environment::array(child_env_);
    int pfd[2];
    if (pipe2(pfd, O_CLOEXEC) != 0) {
        int e = errno;
        stepError(starterMsg(1, 5, "%s: Cannot create pipe for %s. errno=%d [%s]\n", dprintf_command(),
                             "user environment prolog", e, strerror(e)),
                  12);
        return 1;
    }
    int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int fds[3] = {nul, pfd[1], pfd[1]};
    char *argv[] = {const_cast<char *>(prog.c_str()), nullptr};
    auto *p = new StarterProcess(StarterProcess::UE_PROLOG, this);
    p->command_text = prog;
    dprintfc(D_STARTER, "%s Using setpenv to start user environment prolog, \"%s\", for user %s.\n",
             Starter::step_id, prog.c_str(), owner_.name.c_str());
    openChildReport();
    int pid = Process::spawnUser(p, nullptr, fds, owner_.name.c_str(), 0x1, child_envp_.data(), argv);
    int e = p->execErrno() ? p->execErrno() : errno;
    if (nul >= 0) close(nul);
    close(pfd[1]);
    if (pid < 0) {
        close(pfd[0]);
        return taskStartFailed(p, "user environment prolog", e);
    }
    takeChildReport();
    p->pipe_fd = pfd[0];
    ue_prolog_ = p;
    delete env_reader_;
    env_reader_ = new EnvCommandReader([this](const string &v) { env_.addUserVar(v, status_file_); });
    processes_.insert(processes_.begin(), p);
    dprintfc(D_ALWAYS, "%s User environment prolog program, %s, started (pid=%d process count=%d).\n",
             Starter::step_id, prog.c_str(), p->pid(), processCount());
    MainDispatcher::register_fd(p->pipe_fd, &JobMgr::uePrologPipeReady, this);
    return 0;
}

void JobMgr::uePrologExit(StarterProcess *p) {
    cancelExitTimer();
    ue_prolog_ = nullptr;
    dprintfc(D_STARTER, "%s User environment prolog process (%d) exited, process_count=%d.\n",
             Starter::step_id, p->pid(), processCount());
    bool ok = status_mgr_->uePrologComplete(p, &env_);
    delete p;
    if (ok) {
        prologsComplete();
        return;
    }
    cleanupJob();
}

int JobMgr::setupComplete() {
    status_mgr_->setupComplete();
    return runMaster();
}

int JobMgr::runMaster() {
    StepVars *sv = varsOf(step_);
    TaskInstance *ti = nullptr;
    if (master_task_ && master_task_->instances) {
        UiLink<TaskInstance> *ic = nullptr;
        ti = master_task_->instances->first(ic);
    }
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
    dprintfc(D_STARTER, "%s Using setpenv to start task, \"%s -c %s\", for user %s.\n", Starter::step_id,
             shell.c_str(), line.c_str(), owner_.name.c_str());
    char *argv[] = {const_cast<char *>(shell.c_str()), const_cast<char *>("-c"),
                    const_cast<char *>(line.c_str()), nullptr};
    auto *p = new StarterProcess(StarterProcess::MASTER_TASK, this);
    p->instance = ti;
    // The command line names an exec failure; the program names the task's end.
    p->command_text = shell + " -c " + line;
    openChildReport();
    if (Process::spawnUser(p, nullptr, nullptr, owner_.name.c_str(), 0x1, child_envp_.data(), argv) < 0)
        return taskStartFailed(p, "main task", p->execErrno() ? p->execErrno() : errno);
    takeChildReport();
    // The task leads its own group: a starter that takes the step over after this one was killed
    // finds it by that.
    if (status_file_) status_file_->save(StatusFile::TASK_GROUP, static_cast<int>(p->pid()));
    p->command_text = master_task_ ? master_task_->taskVars()->executable : command;
    processes_.insert(processes_.begin(), p);
    if (ti) ti->pid = p->pid();
    dprintfc(D_ALWAYS, "%s Main task program started (pid=%d process count=%d).\n", Starter::step_id,
             p->pid(), processCount());
    if (sv && (sv->checkpoint != StepVars::CHECKPOINT_NO || sv->restart_from_ckpt())) fetchCrid(p);
    // Restored, not run: never reported running when the restore fails.
    if (sv && sv->restart_from_ckpt() && restartFromCkpt(p) != 0) return 1;
    status_mgr_->masterRunning(ti);
    const ZvCluster *c = ZvConfig::this_cluster;
    if (c && (c->switch_table_mode == 0 || c->switch_table_mode == 1)) registerMaster();
    return 0;
}
