/*
 * Runs a job step as a chain of child processes and carries it through to its final status.
 * Running children stand in processes_; when one ends, childExit takes it out and hands it to the
 * handler of its kind, which goes on to the next link. The closing links are cleanupJob, the user
 * environment epilog, the epilog, the accounting-off program and stepComplete, and a link with
 * nothing to run calls the next directly. Code that runs in a new child starts at childInit and
 * sends the reason for a failure back through the child_report_ pipe. Ending a step early goes
 * through terminateStep, backed by a timer that leads to SIGKILL.
 */
#include "starter/JobMgr.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "config/Stanza.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/Process.h"
#include "fwork/ProcessLimit.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "mail/ForwardMailer.h"
#include "mail/LocalMailer.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/ZvLimit.h"
#include "model/machine/RSetReq.h"
#include "starter/CkptRestart.h"
#include "starter/JobMgrParts.h"
#include "starter/Starter.h"
#include "starter/StarterCrashPoint.h"
#include "starter/StarterMsg.h"
#include "starter/StarterProcess.h"
#include "starter/StatusMgr.h"
#include "starter/ZvRSet.h"
#include "starter/trans/GetCredentialsOutboundTransaction.h"
#include "starter/trans/UserTasksTerminatedOutboundTransaction.h"
#include "stepfile/StatusFile.h"
#include "util/zvfile.h"

extern char **environ;

using jobmgr::local;
using jobmgr::localHost;
using jobmgr::varsOf;

// Milliseconds between a termination signal and killStep: 120000 gives the processes two minutes
// to end by themselves.
long long JobMgr::exit_timer_ms = 120000;
const char *JobMgr::ts_acct_on_program = "/usr/tpl/tsv/bin/SJSJSJSJ";
const char *JobMgr::ts_acct_off_program = "/usr/tpl/tsv/bin/EJEJEJEJ";

namespace {

mode_t umaskOf(const string &text) { return static_cast<mode_t>(Step::umaskOf(text)); }

// Opens a standard file of the task on fd (in the child, as the owner): a regular file or the
// null device. A FIFO, a directory or another device is refused at once with its kind in *kind, so
// nothing holds the child (and the starter waiting for its exec). Reads and writes block as usual.
bool openStd(int fd, const string &dir, const string &name, int flags, mode_t *kind) {
    // A relative name is taken from dir: "out.txt" with "/home/u" opens "/home/u/out.txt", while
    // "/tmp/x" is used as it stands.
    string path = name.length() && name[0] == '/' ? name : dir + "/" + name;
    int got = openUserFile(path.c_str(), flags, 0600,
                           USER_FILE_REGULAR | USER_FILE_DEV_NULL | USER_FILE_OWN_LINKS, kind);
    if (got < 0) return false;
    // dup2 gives a copy that stays open across exec. When the open already landed on fd there is
    // no copy, so a close-on-exec flag has to be cleared by hand or the program would start
    // without this file.
    if (got != fd) {
        if (dup2(got, fd) < 0) return false;
        close(got);
    } else {
        fcntl(fd, F_SETFD, 0);
    }
    return true;
}

// The open itself may land on 0, 1 or 2 when one of them was closed. That descriptor is then kept
// as one of the three, and only a number above 2 is closed again.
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
        // Names that are no number, such as "self" or "..", give 0 and are skipped.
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
        // The command stands in parentheses and may itself hold blanks and ')'. For "12 (a) b) S 7
        // ..." the last ')' leaves " S 7 ...", so the state is S and the parent 7; a search for
        // the first one would read "b" as the state.
        char *rp = strrchr(buf, ')');
        if (!rp) continue;
        char state = 0;
        int ppid = 0;
        // Zombies are left out: they have ended and a signal does nothing to them.
        if (sscanf(rp + 1, " %c %d", &state, &ppid) == 2 && state != 'Z') out[pid] = ppid;
    }
    closedir(d);
    return out;
}

// The parent of each process below pid, read from the kernel's lists of each thread's children:
// the work is the size of the step's own tree, not of the host's process table. Empty when the
// kernel keeps no such lists.
bool descendants(pid_t root, std::map<pid_t, pid_t> &out) {
    // The main thread's id equals the process id, so this one path tells whether the kernel offers
    // the lists at all. False sends the caller to the slower parents().
    char probe[64];
    snprintf(probe, sizeof probe, "/proc/%d/task/%d/children", root, root);
    if (access(probe, R_OK) != 0) return false;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        char dir[64];
        snprintf(dir, sizeof dir, "/proc/%d/task", p);
        DIR *d = opendir(dir);
        // A process may end between being listed and being opened; it is passed over and the walk
        // goes on.
        if (!d) continue;
        while (struct dirent *e = readdir(d)) {
            int tid = atoi(e->d_name);
            if (tid <= 0) continue;
            char path[96];
            snprintf(path, sizeof path, "/proc/%d/task/%d/children", p, tid);
            int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            std::string text;
            char buf[512];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
            close(fd);
            // For "12 15 " strtol yields 12, then 15, then finds no digits in the trailing blank
            // and leaves end at c, which ends the loop.
            for (char *c = text.data(); *c;) {
                char *end = nullptr;
                long child = strtol(c, &end, 10);
                if (end == c) break;
                // emplace answers false for a pid already in the map, so none is queued twice even
                // if the lists change during the walk. From 100000 entries on, new children are
                // still recorded but not followed further.
                if (child > 0 && out.emplace((pid_t)child, p).second && out.size() < 100000)
                    todo.push_back((pid_t)child);
                c = end;
            }
        }
        closedir(d);
    }
    return true;
}

}  // namespace

// The job must have a first step, since its id is read at once to open the status file. The order
// matters: the status file needs the step, and the status manager is handed both. The job, the
// status file and the status manager belong to this object from here on and are given up in the
// destructor; master_task_ only points into the step.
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
    // The timer's callback holds this object, so it must be gone before anything is freed.
    cancelExitTimer();
    if (check_priv_ && check_priv_->pipe_fd >= 0) {
        // Unregistered before it is closed: the number may be given to another file as soon as
        // close returns, and the dispatcher must not watch that one.
        if (Starter::theStarter) Starter::theStarter->dispatcher().unregisterFd(check_priv_->pipe_fd);
        close(check_priv_->pipe_fd);
        check_priv_->pipe_fd = -1;
    }
    delete env_reader_;
    // The manager goes before the status file and the job, because it was built with pointers to
    // the status file and to a step of that job.
    delete status_mgr_;
    delete status_file_;
    if (job_) zv_release_element(job_);
    if (full_job_) zv_release_element(full_job_);
    for (int fd : child_report_)
        if (fd >= 0) close(fd);
}

// Opens a fresh report pipe for one start and drops what an earlier start left. Close-on-exec
// means a successful exec ends the child's writing side. Non-blocking means the parent's read
// cannot hang on a writer that is still open. If no pipe can be made both ends are -1, and the
// start goes on without a detailed reason.
void JobMgr::openChildReport() {
    for (int &fd : child_report_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (pipe2(child_report_, O_CLOEXEC | O_NONBLOCK) != 0) child_report_[0] = child_report_[1] = -1;
}

string JobMgr::takeChildReport() {
    string text;
    // The parent's own writing end is closed first; while it stayed open the read could not see
    // the end of the data.
    if (child_report_[1] >= 0) close(child_report_[1]);
    child_report_[1] = -1;
    if (child_report_[0] < 0) return text;
    char buf[1024];
    ssize_t n;
    // Ends at 0 (no writer left), at an empty pipe, which reads as an error because the pipe is
    // non-blocking, or at another error. Only an interrupted read is repeated.
    while ((n = read(child_report_[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text += string(buf, static_cast<int>(n));
    close(child_report_[0]);
    child_report_[0] = -1;
    return text;
}

// Called in the child. Sends the message to the parent and answers -1, so a set-up step can return
// the call directly. With no pipe open the message is dropped and the start still fails.
int JobMgr::childFailure(const string &message) {
    // The set-up fails before the program runs: the parent's start answers -1 and reads why here.
    if (child_report_[1] >= 0) {
        const char *p = message.c_str();
        size_t left = static_cast<size_t>(message.length());
        while (left > 0) {
            ssize_t w = write(child_report_[1], p, left);
            if (w < 0 && errno == EINTR) continue;
            // A failed write gives up the rest of the text; the failure itself still reaches the
            // parent by the return value.
            if (w <= 0) break;
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
    // A set-up may fail without a system call having set errno; a value of 0 would look like no
    // error.
    if (errno == 0) errno = ECANCELED;
    return -1;
}

// Builds the text for a failed start from the best source there is: the child's own report first,
// then a failed exec, and otherwise a failed fork. The report is read and the pipe closed here, so
// a second call for the same start would not find it again.
string JobMgr::startFailure(StarterProcess *p, const char *what, int err) {
    string report = takeChildReport();
    if (!report.empty()) return report;
    if (p && p->exec_failed) {
        string m = starterMsg(19, 29, "%s: Cannot exec process for %s. errno=%ld [%s]\nFailing command: %s\n",
                              dprintf_command(), p->name(), static_cast<long>(err), strerror(err),
                              p->command_text.c_str());
        string path = p->command_text;
        // Only the program is checked, not its arguments: "/bin/x -a" is cut to "/bin/x". The
        // extra line appears only if stat fails too, which tells a missing program from one that
        // is there but cannot be run.
        int blank = path.find(' ');
        if (blank >= 0) path = path.substr(0, blank);
        struct stat st;
        if (!path.empty() && stat(path.c_str(), &st) != 0) {
            // Kept at once, since building the text may change errno.
            int e = errno;
            m += string::format("stat check of command \"%s\" returned errno=%ld [%s]\n", path.c_str(),
                                static_cast<long>(e), strerror(e));
        }
        return m;
    }
    return starterMsg(19, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", dprintf_command(), what, err,
                      strerror(err));
}

// Takes p out of the list without freeing it; a pointer that is not in the list changes nothing.
void JobMgr::removeProcess(StarterProcess *p) {
    for (auto it = processes_.begin(); it != processes_.end(); ++it)
        if (*it == p) {
            processes_.erase(it);
            break;
        }
}

// Starts one child, as the step's owner or with the starter's own identity. p belongs to this
// method from the call on: on failure it is deleted and the caller must not touch it again, on
// success it stands in processes_ until childExit. For as_owner the caller must have filled
// child_envp_ before, because it is passed to the new program.
bool JobMgr::startChild(StarterProcess *p, char **argv, bool as_owner, const char *what, string &failure) {
    openChildReport();
    int pid =
        as_owner ? Process::spawnUser(p, nullptr, nullptr, owner_.name.c_str(), 0x1, child_envp_.data(), argv)
                 : Process::spawnv(p, nullptr, 0, nullptr, argv[0], argv);
    if (pid < 0) {
        // An error the child met in its exec is more exact than the errno left in the parent, so
        // it is preferred when set.
        int e = p->execErrno() ? p->execErrno() : errno;
        failure = startFailure(p, what, e);
        delete p;
        return false;
    }
    // The start went well, so the text is ignored; the call is made to close both ends of the
    // pipe.
    takeChildReport();
    processes_.insert(processes_.begin(), p);
    return true;
}

// Ends the step after a task could not be started. The status manager turns the failure into the
// code that stepError then applies. p must not stand in processes_ here: it is deleted, and
// stepError goes through that list to signal what is left.
int JobMgr::taskStartFailed(StarterProcess *p, const char *what, int err) {
    string m = startFailure(p, what, err);
    int code = status_mgr_->processStartupFailed(p, m);
    delete p;
    stepError(m, code);
    return 1;
}

// kind and program have to match, since kind decides in childExit whether the step goes on to the
// prolog or to its end. On false the reason is in failure and no exit will follow, so the caller
// must take the next link itself.
bool JobMgr::startTsAcct(int kind, const char *program, const string &uid, string &failure) {
    auto *p = new StarterProcess(kind, this);
    p->command_text = program;
    char *argv[] = {const_cast<char *>(program), const_cast<char *>(uid.c_str()), nullptr};
    if (!startChild(p, argv, false, "TS accounting program", failure)) return false;
    dprintfc(D_ALWAYS, "%s TS accounting program, %s, started (pid=%d process count=%d).\n", Starter::step_id,
             program, p->pid(), processCount());
    return true;
}

// Unregisters before closing, so the dispatcher never watches a number that has been reused.
// pipe_closed is one half of the condition childExit checks before it finishes a child whose
// output is read.
void JobMgr::closeChildPipe(StarterProcess *p) {
    if (Starter::theStarter) Starter::theStarter->dispatcher().unregisterFd(p->pipe_fd);
    close(p->pipe_fd);
    p->pipe_fd = -1;
    p->pipe_closed = true;
}

bool JobMgr::fetchCredentials(Credential *cred) {
    const ZvCluster *c = ZvConfig::this_cluster;
    // Set to OK before the transaction is queued, so a TRANSMIT_FAILED seen afterwards does not
    // come from an earlier one.
    Starter::theStarter->transmitStatus(Starter::TRANSMIT_OK);
    auto *t = new GetCredentialsOutboundTransaction(cred, step_->id());
    // This reference keeps the transaction alive until its status has been read after enQueue;
    // rel_ref gives it back.
    t->get_ref(nullptr);
    Starter::theStarter->queueTo(job_->schedd_host, c ? c->schedd_stream_port : 9605)->enQueue(t, nullptr);
    // Both must hold: the transaction has a status other than 0, and the transmission was not
    // marked as failed.
    bool ok = t->status() != 0 && Starter::theStarter->transmitStatus() != Starter::TRANSMIT_FAILED;
    t->rel_ref(nullptr);
    return ok;
}

// The kinds whose child runs as the step's owner. The list is used twice: childInit puts these
// into the container, and killDescendants empties the container only while none of them is
// running. A kind that joins but is missing here would be treated as a leftover.
bool JobMgr::memberKind(int kind) {
    switch (kind) {
        case StarterProcess::CHECK_PRIV:
        case StarterProcess::UE_PROLOG:
        case StarterProcess::UE_EPILOG:
        case StarterProcess::MASTER_TASK:
        case StarterProcess::SLAVE_TASK:
        case StarterProcess::CKPT_STARTER:
            return true;
        default:
            return false;
    }
}

// Has to run before the first child that should be a member, because childInit joins a container
// only when it is already valid. With no machine entry the setting is "auto". The starter's pid is
// part of the name's input.
void JobMgr::makeContainer() {
    ZvMachineConfig *mc = local();
    string setting = mc ? mc->step_container : string("auto");
    std::string why;
    string machine = mc ? mc->name : ZvConfig::localHostName();
    std::string name = StepContainer::nameFor(step_->id().c_str(), machine.c_str(), getpid());
    StepContainer::Kind k = container_.create(setting.c_str(), name, why);
    // Having no container is not an error: the step runs and its leftovers are found by walking
    // the process tree. The status file then gets "none" and the session id, for example "none
    // 4711".
    if (k == StepContainer::NONE) {
        dprintfc(D_ALWAYS,
                 "%s Step container: none (%s); the process-group walk ends the step's processes, and a "
                 "process that left the session of a starter that dies runs on.\n",
                 Starter::step_id, why.c_str());
        // The session is the starter's own (it leads it): a recovery starter ends what is left of it.
        if (status_file_)
            status_file_->save(StatusFile::STEP_CONTAINER,
                               string::format("none %d", static_cast<int>(getsid(0))));
        return;
    }
    if (why.empty())
        dprintfc(D_ALWAYS, "%s Step container: %s %s.\n", Starter::step_id, StepContainer::kindName(k),
                 container_.dir().c_str());
    else
        dprintfc(D_ALWAYS, "%s Step container: %s %s (%s).\n", Starter::step_id, StepContainer::kindName(k),
                 container_.dir().c_str(), why.c_str());
    // A failed save is logged and the step goes on with the container.
    if (status_file_ &&
        status_file_->save(StatusFile::STEP_CONTAINER, string(container_.text().c_str())) != 0)
        dprintfc(D_ALWAYS, "%s The step container %s could not be saved in the status file.\n",
                 Starter::step_id, container_.dir().c_str());
}

// Does nothing without a container. Processes that remain after empty() are only logged with their
// pids, so callers go on to their next step in either case.
void JobMgr::emptyContainer(const char *when) {
    if (!container_.valid()) return;
    std::vector<pid_t> left = container_.empty();
    if (!left.empty()) {
        string pids;
        for (pid_t p : left) pids += string::format(" %d", static_cast<int>(p));
        dprintfc(D_ALWAYS, "%s %d process(es) of the step container %s are left %s:%s\n", Starter::step_id,
                 static_cast<int>(left.size()), container_.dir().c_str(), when, pids.c_str());
    }
}

int JobMgr::getFullJob() { return 0; }

// The caller hands over fd: it is closed here and no task is started.
void JobMgr::runSlaveTask(int fd, int) {
    if (fd >= 0) close(fd);
}

// The accounting program's result is logged but decides nothing: the chain goes on whatever it
// was. on tells which program ended; after the first one comes the prolog, after the second the
// end of the step.
void JobMgr::tsAcctExit(StarterProcess *p, bool on) {
    cancelExitTimer();
    // The raw wait status: the low 7 bits are the signal, 0x80 marks a core dump and the next 8
    // bits are the exit code. 0x0300 reads as exit code 3 with no signal, 0x8b as signal 11 with a
    // core dump.
    int ws = p->waitStatus();
    dprintfc(D_STARTER, "%s TS exclusive accouting process (%d) exited, process_count=%d.\n",
             Starter::step_id, p->pid(), processCount());
    dprintfc(D_ALWAYS,
             "%s TS exclusive accounting program exited, termsig = %d, coredump = %d, retcode = %d\n",
             Starter::step_id, ws & 0x7f, (ws & 0x80) ? 1 : 0, (ws >> 8) & 0xff);
    delete p;
    if (on)
        runProlog();
    else
        stepComplete();
}

// Last link before stepComplete. It is reached from here when accounting is not on or its program
// cannot start, and from tsAcctExit when the program ran, so each path gets there once.
void JobMgr::disableTsAcct() {
    if (!status_mgr_->tsAcctOn()) {
        stepComplete();
        return;
    }
    status_mgr_->tsAcctDisabled();
    string m;
    if (!startTsAcct(StarterProcess::TS_ACCT_OFF, ts_acct_off_program,
                     string::format("%d", static_cast<int>(owner_.uid)), m)) {
        status_mgr_->tsAcctFailed(m);
        stepComplete();
    }
}

int JobMgr::initAdminChild() {
    // The prolog and epilog run as the administrator account, in its home, with nothing open.
    if (admin_.uid == (uid_t)-1 || ZvIdentity::become(admin_) != 0) return -1;
    // A group of its own lets signalProcessGroup reach the program's children as well.
    setpgid(0, 0);
    // Done after the identity change, so the account's own rights decide whether its home can be
    // entered; "/" is the fallback.
    if (chdir(admin_.home.c_str()) != 0 && chdir("/") != 0) return -1;
    nullStdio();
    // startChild passes no environment for this kind, so the list the parent prepared is put in
    // place here.
    environ = child_envp_.data();
    return 0;
}

int JobMgr::initTsAcctChild() {
    // The accounting programs run as root with the starter's own environment and files.
    if (geteuid() != 0 && seteuid(0) != 0) return -1;
    return 0;
}

int JobMgr::becomeOwner() { return ZvIdentity::become(owner_); }

// Runs in the child while it can still be root: raising a hard limit or lowering the nice value
// needs that, so it must come before becomeOwner. A limit that cannot be set fails the start, a
// nice value that cannot be set is only logged. A limit the step does not name stays as inherited.
int JobMgr::setProcessLimits() {
    StepVars *sv = varsOf(step_);
    Stanza *cls = ZvConfig::find_stanza(sv ? sv->class_name : string(), STANZA_CLASS);
    // With no stanza for the step's class the increment is 0 and the priority stays the same.
    int increment = cls ? cls->getInt("nice", 0) : 0;
    if (geteuid() != 0 && setreuid(0, 0) != 0)
        return childFailure(
            starterMsg(19, 15, "%s: Unable to set process limits for user.\n", dprintf_command()));
    static const int kinds[] = {ZvLimit::CPU,       ZvLimit::CORE, ZvLimit::DATA,
                                ZvLimit::FILE_SIZE, ZvLimit::RSS,  ZvLimit::STACK};
    for (int k : kinds) {
        ZvLimit *l = sv ? sv->limit(k) : nullptr;
        if (!l) continue;
        ProcessLimit pl(k);
        pl.hard = l->hard;
        pl.soft = l->soft;
        string detail;
        if (pl.set(step_->id(), dprintf_command(), detail) != 0)
            return childFailure(starterMsg(19, 16, "%s: Unable to set %s limit for user.\n",
                                           dprintf_command(), pl.label.c_str()) +
                                detail);
    }
    dprintfc(D_FULLDEBUG, "%s: Incrementing nice value by %d\n", __func__, increment);
    // nice may answer -1 as the new value: an increment of -1 from 0 does so without an error.
    // Clearing errno first is what tells the two apart.
    errno = 0;
    if (nice(increment) == -1 && errno != 0)
        dprintfc(D_ALWAYS, "%s: Unable to nice(%d) : errno=%d\n", __func__, increment, errno);
    return 0;
}

// Common set-up of master and slave tasks, in the child. The limits need root, so they come first;
// then the umask, the change to the owner, and last a second look at the limits. On -1 the program
// must not be run.
int JobMgr::initTask() {
    // The task leads its own process group, so a signal to the group reaches what it starts and
    // not the starter.
    setpgid(0, getpid());
    if (setProcessLimits() != 0) return -1;
    umask(umaskOf(step_->umask));
    // The identity change may lower a limit but never raise one above what was just applied.
    struct rlimit64 saved[6];
    // One failed read leaves the rest of saved unset, so the comparison after the identity change
    // is then skipped as a whole rather than made with garbage.
    bool all_saved = true;
    for (int r = 0; r < 6 && all_saved; r++)
        if (zv_linux_getrlimit64(r, &saved[r]) != 0) {
            dprintfc(D_ALWAYS, "%s: getrlimit64() failed for resource number = %d; errno=%d\n", __func__, r,
                     errno);
            all_saved = false;
        }
    if (becomeOwner() != 0) {
        int e = errno;
        return childFailure(starterMsg(19, 30, "%s: Unable to set uid for user.\n", dprintf_command()) +
                            string::format("%s\n", strerror(e)));
    }
    if (!all_saved) return 0;
    for (int r = 0; r < 6; r++) {
        struct rlimit64 now;
        if (zv_linux_getrlimit64(r, &now) != 0) {
            dprintfc(D_ALWAYS, "%s: getrlimit64() failed for resource number = %d; errno=%d\n", __func__, r,
                     errno);
            continue;
        }
        bool lowered = false;
        // With 100 saved, a soft limit that came back as 200 is set to 100 again, while one that
        // came back as 50 stays. Unlimited is the largest value, so the plain comparison covers
        // it. The child is the owner by now, which suffices for lowering.
        if (now.rlim_cur > saved[r].rlim_cur) now.rlim_cur = saved[r].rlim_cur, lowered = true;
        if (now.rlim_max > saved[r].rlim_max) now.rlim_max = saved[r].rlim_max, lowered = true;
        if (lowered && zv_linux_setrlimit64(r, &now) != 0)
            dprintfc(D_ALWAYS, "%s: setrlimit64() failed for resource number = %d; errno=%d\n", __func__, r,
                     errno);
    }
    return 0;
}

// Enters the step's working directory, or the owner's home when none is given, and returns the
// name in iwd; initMasterTask resolves relative file names against it. Must follow the identity
// change, so that the owner's rights decide.
int JobMgr::enterInitialDir(string &iwd) {
    StepVars *sv = varsOf(step_);
    iwd = sv && !sv->iwd.empty() ? sv->iwd : owner_.home;
    if (chdir(iwd.c_str()) == 0) return 0;
    int e = errno;
    return childFailure(starterMsg(
        1, 2, "%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n", dprintf_command(),
        "initial working", iwd.c_str(), localHost().c_str(), static_cast<int>(geteuid()), e, strerror(e)));
}

// Marks descriptors 3 to 255 instead of closing them, so they vanish at the exec and not before.
// The log printer is taken away first. The report pipe is skipped because openChildReport already
// made it close-on-exec, and it must still carry a failure that happens after this call.
void JobMgr::closeStarterFiles() {
    Printer::setDefPrinter(nullptr);
    for (int fd = 3; fd < 256; fd++)
        if (fd != child_report_[1]) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Child set-up for the master task, ending either in a return to the exec or, for a restart from a
// checkpoint, in a wait that does not return to it. The standard files are opened as the owner and
// after the directory change.
int JobMgr::initMasterTask() {
    StepVars *sv = varsOf(step_);
    if (initTask() != 0) return -1;
    string iwd;
    if (enterInitialDir(iwd) != 0) return -1;
    if (sv && (sv->checkpoint != StepVars::CHECKPOINT_NO || sv->restart_from_ckpt())) zvcr::mkcrid(nullptr);
    if (sv && sv->restart_from_ckpt()) {
        // The process waits to be replaced by the restored image; it never runs the program.
        if (sv->checkpoint != StepVars::CHECKPOINT_NO) putenv(const_cast<char *>("CHECKPOINT=yes"));
        zvcr::restart_wait(nullptr, 0, 0);
        // Reached only if restart_wait returns. -5 & 0xff is 251, the exit code the parent then
        // sees.
        _exit(-5 & 0xff);
    }
    // Nothing more is logged by this child; no descriptor of the starter reaches the task.
    closeStarterFiles();
    struct Std {
        int fd;
        string name;
        int flags;
    };
    string in = sv && !sv->in.empty() ? sv->in : string("/dev/null");
    string out = sv && !sv->out.empty() ? sv->out : string("/dev/null");
    string err = sv && !sv->err.empty() ? sv->err : string("/dev/null");
    std::vector<Std> files = {{0, in, O_RDONLY}, {1, out, O_WRONLY | O_CREAT | O_TRUNC}};
    // When both names are equal the file is opened once and descriptor 2 becomes a copy of 1. The
    // two then share one write position; two separate opens would each start at the beginning and
    // write over each other.
    if (err != out) files.push_back({2, err, O_WRONLY | O_CREAT | O_TRUNC});
    for (const Std &f : files) {
        // Filled by openStd when the file is of a kind it refuses, so the message can name that
        // kind instead of a bare errno.
        mode_t kind = 0;
        if (!openStd(f.fd, iwd, f.name, f.flags, &kind)) {
            int e = errno;
            string path = f.name.length() && f.name[0] == '/' ? f.name : iwd + "/" + f.name;
            return childFailure(starterMsg(1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n",
                                           dprintf_command(), path.c_str(), f.flags, e,
                                           userFileError(e, kind)));
        }
    }
    if (err == out && dup2(1, 2) < 0) return -1;
    return 0;
}

// Set-up in the new child before its program runs. 0 lets the program start and -1 makes the start
// fail; several kinds instead leave at once with code 1 when they cannot become the owner.
int JobMgr::childInit(StarterProcess *p) {
    // Into the step's container while still root: the owner could not move itself there.
    if (memberKind(p->kind()) && container_.valid() && container_.joinSelf() != 0) {
        int e = errno;
        return childFailure(string::format("%s: Cannot join the step container %s. errno=%d [%s]\n",
                                           dprintf_command(), container_.dir().c_str(), e, strerror(e)));
    }
    switch (p->kind()) {
        case StarterProcess::TS_ACCT_ON:
        case StarterProcess::TS_ACCT_OFF:
            return initTsAcctChild();
        case StarterProcess::PROLOG:
        case StarterProcess::EPILOG:
            return initAdminChild();
        case StarterProcess::CHECK_PRIV:
            if (becomeOwner() != 0) _exit(1);
            umask(umaskOf(step_->umask));
            return 0;
        case StarterProcess::MASTER_TASK:
            return initMasterTask();
        case StarterProcess::SLAVE_TASK:
            return initSlaveTask();
        case StarterProcess::UE_PROLOG:
            if (becomeOwner() != 0) _exit(1);
            setpgid(0, 0);
            return 0;
        case StarterProcess::UE_EPILOG:
            if (becomeOwner() != 0) _exit(1);
            // child_dir_ is the user's PWD, set by runUeEpilog before the start. An empty one
            // leaves the directory as inherited.
            if (!child_dir_.empty() && chdir(child_dir_.c_str()) != 0) return -1;
            return 0;
        case StarterProcess::CKPT_STARTER:
            setpgid(0, 0);
            if (becomeOwner() != 0) _exit(1);
            return 0;
        default:
            return 0;
    }
}

// Without a machine entry this answers 3, the value for which setupTaskProcessAttrs does nothing.
int JobMgr::rsetSupport() {
    ZvMachineConfig *mc = local();
    return mc ? mc->rset_support : 3;
}

bool JobMgr::bindsMemory() const {
    const RSetReq *r = step_->rset_req;
    return r && r->needsAffinity() && r->mcmReq().mem_affinity() == McmReq::MCM_MEM_REQ;
}

// Prepares the resource sets of the task instances on this machine and collects their names in one
// string for the status manager, which cleanupTaskProcessAttrs later splits again. With setting 2
// the sets are made but no names are recorded.
void JobMgr::setupTaskProcessAttrs() {
    int setting = rsetSupport();
    if (setting == 3) return;
    // The instances of this node: CPU numbers of another machine mean nothing here.
    string here = localHost();
    string names;
    if (step_->nodes) {
        UiLink<Node> *nc = nullptr;
        for (Node *n = step_->nodes->first(nc); n; n = step_->nodes->next(nc)) {
            // An instance that brought no CPUs of its own takes those the node's use of this
            // machine names for it, instance by instance.
            NodeMachineUsage *usage = nullptr;
            UiLink<NodeMachineUsage> *uc = nullptr;
            for (NodeMachineUsage *u = n->machine_usages ? n->machine_usages->first(uc) : nullptr;
                 u && !usage; u = n->machine_usages->next(uc))
                if (u->machine_name == here) usage = u;
            // k counts this machine's instances across all tasks of the node. With two instances
            // in the first task and one in the second, they take entries 0, 1 and 2 of the usage.
            // An instance of another machine does not count; one with CPUs of its own does.
            int k = 0;
            UiLink<Task> *tc = nullptr;
            for (Task *t = n->getFirstTask(tc); t; t = n->tasks->next(tc)) {
                UiLink<TaskInstance> *ic = nullptr;
                for (TaskInstance *ti = t->instances->first(ic); ti; ti = t->instances->next(ic)) {
                    // An instance with no machine name is taken as belonging here.
                    if (ti->machine_name.length() != 0 && ti->machine_name != here) continue;
                    if (!ti->cpu_usage && usage) {
                        CpuUsage *u = usage->cpuUsageOf(k);
                        ti->cpuUsage(u);
                        // Gives back the reference obtained from cpuUsageOf, once the instance has
                        // been handed the object.
                        if (u) u->rel_ref(nullptr);
                    }
                    k++;
                    ZvRSet::setupRSet(ti, step_->id(), names);
                }
            }
        }
    }
    if (setting != 2) status_mgr_->rsetAllocated(names);
}

// Frees the sets by name from the blank-separated list in the status manager; "a  b " gives "a"
// and "b". Does nothing when no sets are on record.
void JobMgr::cleanupTaskProcessAttrs() {
    if (!status_mgr_->rsetOn()) return;
    string list = status_mgr_->rsetList();
    const char *p = list.c_str();
    while (*p) {
        while (*p == ' ') p++;
        const char *e = p;
        while (*e && *e != ' ') e++;
        // Trailing blanks leave an empty last word, which must not be passed on as a name.
        if (e > p) ZvRSet::freeRSet(string(p, static_cast<size_t>(e - p)), "zelva");
        p = e;
    }
    status_mgr_->rsetFreed();
}

// Used from both sides: by the task's child for itself and by the parent for a task already
// running. Memory binding is requested only when the process handles itself. Answers 0 when
// attached, -1 in the child, which fails the start, and 1 in the parent, where the task runs on.
int JobMgr::attachRSet(TaskInstance *ti) {
    ZvMachineConfig *mc = local();
    bool own = ti->pid <= 0 || ti->pid == getpid();
    string why = ZvRSet::attachRSet(ti, own && bindsMemory(),
                                    mc ? mc->numa_node_root : string("/sys/devices/system/node"));
    if (why.length() == 0) return 0;
    string message = string::format("%s: Cannot attach task %d to its resource set: %s.\n", dprintf_command(),
                                    ti->task_id, why.c_str());
    // In the task's own child the start fails; the parent can only say so.
    if (own) return childFailure(message);
    dprintfc(D_ALWAYS, "%s %s", Starter::step_id, message.c_str());
    return 1;
}

// At most one timer exists: arming again drops the old one and starts the full time anew.
void JobMgr::armExitTimer() {
    cancelExitTimer();
    if (!Starter::theStarter) return;
    exit_timer_ = Starter::theStarter->dispatcher().addTimer(exit_timer_ms, [this] {
        // Cleared first, because this timer has fired and killStep may arm a new one whose id must
        // not be lost.
        exit_timer_ = 0;
        killStep();
    });
}

void JobMgr::cancelExitTimer() {
    if (exit_timer_ && Starter::theStarter) Starter::theStarter->dispatcher().cancelTimer(exit_timer_);
    exit_timer_ = 0;
}

// Kills the processes below the starter that belong to no running child of the chain and to no
// helper. Handlers call it after childExit has removed their process from processes_, so what that
// process left behind is no longer protected.
void JobMgr::killDescendants() {
    // With no child of the owner still in the chain, whatever is in the container is left over.
    bool members = false;
    for (StarterProcess *p : processes_) members = members || memberKind(p->kind());
    if (!members) emptyContainer("after the step's processes ended");
    pid_t self = getpid();
    std::map<pid_t, pid_t> pp;
    // The kernel's child lists are tried first; without them the whole process table is read.
    if (!descendants(self, pp)) pp = parents();
    std::vector<pid_t> keep;
    for (StarterProcess *p : processes_) keep.push_back(p->pid());
    // The starter's own helpers (the mail program) are its watched children, kept by pid: a
    // task's process may join the starter's process group.
    for (pid_t h : Process::childPids()) keep.push_back(h);
    // Everything below the starter except the chain's running children (and what is below them).
    std::vector<pid_t> victims;
    // Climbs from each process towards the starter. With starter 100 and running task 200, process
    // 201 below 200 meets a kept pid and is spared; process 300, a direct child of 100 that is not
    // kept, is killed. A chain that breaks off or takes more than 64 steps never counts as below,
    // so that process is left alone.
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
    // Killed only after the whole list is made: a death during the climb would move children to
    // another parent.
    for (pid_t v : victims) kill(v, SIGKILL);
}

// The leftovers are killed before the end is recorded. The wait status then goes to the
// environment, which also gets the status file, and p is freed only after its last use.
// taskCompletes decides what follows.
void JobMgr::masterTaskExit(StarterProcess *p) {
    dprintfc(D_STARTER, "%s Task process (%d) exited, process_count=%d.\n", Starter::step_id, p->pid(),
             processCount());
    if (processes_.empty()) cancelExitTimer();
    // A task that left its group (setsid) or a child behind does not outlive the step.
    killDescendants();
    status_mgr_->masterTaskCompleted(p);
    env_.setMasterExitStatus(p->waitStatus(), status_file_);
    delete p;
    taskCompletes();
}

void JobMgr::slaveTaskExit(StarterProcess *p) {
    dprintfc(D_STARTER, "%s Task process (%d) exited, process_count=%d.\n", Starter::step_id, p->pid(),
             processCount());
    // p is already out of the list, so an empty list means nothing is left to wait for.
    if (processes_.empty()) cancelExitTimer();
    status_mgr_->taskCompleted(p);
    // The instance may already carry the pid of another process; only its own is cleared.
    if (p->instance && p->instance->pid == p->pid()) p->instance->pid = -1;
    delete p;
    saveTaskGroups();
    taskCompletes();
}

// Writes the whole list anew from processes_, for example "4711 4712 ", and an empty text when no
// slave task runs. Pids of 1 or less are left out, as they name no task's group; negated for kill,
// 1 would address every process.
void JobMgr::saveTaskGroups() {
    if (!status_file_) return;
    string groups;
    for (StarterProcess *p : processes_)
        if (p->kind() == StarterProcess::SLAVE_TASK && p->pid() > 1)
            groups += string::format("%d ", static_cast<int>(p->pid()));
    status_file_->save(StatusFile::SLAVE_TASK_GROUPS, groups);
}

int JobMgr::initSlaveTask() {
    if (initTask() != 0) return -1;
    string iwd;
    if (enterInitialDir(iwd) != 0) return -1;
    // The task's standard files are the task daemon's connection; nothing else of the starter's.
    closeStarterFiles();
    return 0;
}

// Start of the closing chain. The flag lets it run once, however many ways of ending the step
// arrive here; a second pass would run the epilogs twice. Leftover processes go first, then the
// startd is told, then the resource sets are freed, and only then do the epilogs start.
void JobMgr::cleanupJob() {
    if (cleaned_up_) return;
    cleaned_up_ = true;
    killDescendants();
    if (Starter::theStarter)
        Starter::theStarter->enqueueToStartd(new UserTasksTerminatedOutboundTransaction(step_->id()));
    cleanupTaskProcessAttrs();
    runUeEpilog();
}

// Not pending, no program, no known owner and a failed start all go on to runEpilog from here.
// After a successful start ueEpilogExit does that instead, so the epilog is started once.
void JobMgr::runUeEpilog() {
    if (!status_mgr_->ueEpilogPending()) {
        runEpilog();
        return;
    }
    ZvMachineConfig *mc = local();
    string prog = mc ? mc->user_epilog : string();
    if (prog.empty() || owner_.uid == (uid_t)-1) {
        dprintfc(D_ALWAYS, "%s User environment epilog not run, no program was specified.\n",
                 Starter::step_id);
        status_mgr_->ueEpilogComplete();
        runEpilog();
        return;
    }
    child_env_ = env_.getUeEpilogEnv();
    // The pointers lead into the strings of child_env_, so that vector must stay unchanged until
    // the child is started.
    child_envp_ = Environment::array(child_env_);
    child_dir_ = env_.userPwd();
    char *argv[] = {const_cast<char *>(prog.c_str()), nullptr};
    auto *p = new StarterProcess(StarterProcess::UE_EPILOG, this);
    p->command_text = prog;
    dprintfc(D_STARTER, "%s Using setpenv to start user environment epilog, \"%s\", for user %s.\n",
             Starter::step_id, prog.c_str(), owner_.name.c_str());
    string m;
    if (!startChild(p, argv, true, "user environment epilog", m)) {
        status_mgr_->ueEpilogComplete(m);
        runEpilog();
    }
}

void JobMgr::ueEpilogExit(StarterProcess *p) {
    dprintfc(D_STARTER, "%s User environment epilog process (%d) exited, process_count=%d.\n",
             Starter::step_id, p->pid(), processCount());
    status_mgr_->ueEpilogComplete(p);
    delete p;
    runEpilog();
}

// Has the same shape as runUeEpilog, with disableTsAcct as the next link on every path. The child
// starts with the starter's identity and changes to the administrator account in initAdminChild.
void JobMgr::runEpilog() {
    cleanupStdErr();
    if (!status_mgr_->epilogPending()) {
        disableTsAcct();
        return;
    }
    ZvMachineConfig *mc = local();
    string prog = mc ? mc->job_epilog : string();
    if (prog.empty()) {
        dprintfc(D_ALWAYS, "%s Epilog not run, no program was specified.\n", Starter::step_id);
        status_mgr_->epilogComplete();
        disableTsAcct();
        return;
    }
    child_env_ = env_.getEpilogEnv();
    child_envp_ = Environment::array(child_env_);
    char *argv[] = {const_cast<char *>(prog.c_str()), nullptr};
    auto *p = new StarterProcess(StarterProcess::EPILOG, this);
    p->command_text = prog;
    string m;
    if (!startChild(p, argv, false, "epilog", m)) {
        status_mgr_->epilogComplete(m);
        disableTsAcct();
        return;
    }
    dprintfc(D_ALWAYS, "%s Epilog program, %s, started (pid=%d process count=%d).\n", Starter::step_id,
             prog.c_str(), p->pid(), processCount());
}

void JobMgr::epilogExit(StarterProcess *p) {
    dprintfc(D_STARTER, "%s Epilog process (%d) exited, process_count=%d.\n", Starter::step_id, p->pid(),
             processCount());
    status_mgr_->epilogComplete(p);
    delete p;
    disableTsAcct();
}

// End of the chain. The container is emptied, then removed, and only then is the final status
// given; a container that cannot be removed is logged and does not hold up the status. Finally the
// starter is told to exit.
void JobMgr::stepComplete() {
    // Nothing of the step runs when its end is reported.
    emptyContainer("before the final status");
    if (container_.valid() && !container_.remove())
        dprintfc(D_ALWAYS, "%s The step container %s cannot be removed: %s\n", Starter::step_id,
                 container_.dir().c_str(), strerror(errno));
    status_mgr_->stepComplete();
    if (Starter::theStarter) Starter::theStarter->exit(0);
}

void JobMgr::keepTaskExit(int ws) {
    if (status_file_ && status_file_->save(StatusFile::TASK_EXIT, ws) != 0)
        dprintfc(D_ALWAYS, "%s The task's exit cannot be kept in the status file, errno = %d.\n",
                 Starter::step_id, errno);
}

// Entry point for an ended child. p leaves processes_ first, so the handlers and processCount see
// only what still runs. The handler takes over p and frees it. For the kinds with a pipe, the end
// of the process and the end of its output come in either order, and whichever is second finishes
// the child.
void JobMgr::childExit(StarterProcess *p) {
    removeProcess(p);
    switch (p->kind()) {
        case StarterProcess::TS_ACCT_ON:
            tsAcctExit(p, true);
            break;
        case StarterProcess::TS_ACCT_OFF:
            tsAcctExit(p, false);
            break;
        case StarterProcess::PROLOG:
            prologExit(p);
            break;
        case StarterProcess::CHECK_PRIV:
            // Its answer is complete once both its end and the end of its output are seen.
            p->exited = true;
            if (p->pipe_closed) checkPrivExit(p);
            break;
        case StarterProcess::UE_PROLOG:
            // Finished once both its end and the end of its output are seen.
            p->exited = true;
            if (p->pipe_closed) uePrologExit(p);
            break;
        case StarterProcess::CKPT_STARTER:
            p->exited = true;
            if (p->pipe_closed) ckptStarterExit(static_cast<CkptStarterProcess *>(p));
            break;
        case StarterProcess::MASTER_TASK:
            startercrash::at("task_reaped");
            masterTaskExit(p);
            break;
        case StarterProcess::SLAVE_TASK:
            slaveTaskExit(p);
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

// Records why the step ends and sends SIGTERM to what runs. A later error is logged but does not
// replace the code set first. With no process left, terminateStep goes straight to the cleanup.
void JobMgr::stepError(const string &message, int code) {
    dprintfc(D_STARTER, "%s Jop step is being terminated (process count = %d).\n", Starter::step_id,
             processCount());
    if (status_mgr_->terminated()) {
        // The first end fixes the step's code.
        dprintfc(D_ALWAYS, "%s %s\n", Starter::step_id, message.c_str());
    } else if (code == Status::REJECTED && status_mgr_->startedTasks() > 1) {
        status_mgr_->stepTerminated(message, Status::VACATED);
    } else {
        status_mgr_->stepTerminated(message, code);
    }
    terminateStep(SIGTERM);
}

// Signals the whole group if p leads one, else just the process, since -pid would then name a
// wrong group or none. A pid of 0 or less must not reach kill, where it would address other
// groups.
void JobMgr::signalProcessGroup(StarterProcess *p, int sig) {
    pid_t pid = p->pid();
    if (pid <= 0) return;
    if (getpgid(pid) == pid) {
        // A stopped process does not act on a signal like SIGTERM until it continues, so it is
        // woken first.
        if (sig != SIGCONT) kill(-pid, SIGCONT);
        kill(-pid, sig);
        return;
    }
    if (sig != SIGCONT) kill(pid, SIGCONT);
    kill(pid, sig);
}

// Signals the other children directly and the tasks together through terminateTasks, and answers
// how many tasks there were. Sending a signal arms the exit timer, so what ignores it is met by
// killStep when the time is up. A child whose start failed is passed over.
int JobMgr::terminateProcesses(int sig) {
    int tasks = 0;
    for (StarterProcess *p : processes_) {
        if (p->start_failed) continue;
        if (p->kind() == StarterProcess::MASTER_TASK || p->kind() == StarterProcess::SLAVE_TASK) {
            tasks++;
            continue;
        }
        dprintfc(D_ALWAYS, "%s Sending signal %d to the %s process (%d).\n", Starter::step_id, sig, p->name(),
                 p->pid());
        signalProcessGroup(p, sig);
        armExitTimer();
    }
    if (tasks > 0) {
        terminateTasks(sig);
        armExitTimer();
    }
    return tasks;
}

void JobMgr::terminateTasks(int sig) {
    for (StarterProcess *p : processes_) {
        if (p->kind() == StarterProcess::MASTER_TASK)
            dprintfc(D_ALWAYS, "%s Sending signal %d to the master task process (%d).\n", Starter::step_id,
                     sig, p->pid());
        else if (p->kind() == StarterProcess::SLAVE_TASK)
            dprintfc(D_ALWAYS, "%s Sending signal %d to task %d process (%d).\n", Starter::step_id, sig,
                     p->instance ? p->instance->task_id : -1, p->pid());
        else
            continue;
        signalProcessGroup(p, sig);
    }
}

// Reaches whatever runs except slave tasks, so also a prolog or an epilog and not just the master
// task. No exit timer is armed.
void JobMgr::signalMaster(int sig) {
    for (StarterProcess *p : processes_) {
        if (p->start_failed || p->kind() == StarterProcess::SLAVE_TASK) continue;
        dprintfc(D_ALWAYS, "%s Sending signal %d to the %s process (%d).\n", Starter::step_id, sig, p->name(),
                 p->pid());
        signalProcessGroup(p, sig);
    }
}

// Sends the signal to the running children of every kind. Unlike terminateProcesses it arms no
// timer, so the step may live on after it.
void JobMgr::signalStep(int sig) {
    for (StarterProcess *p : processes_) {
        if (p->start_failed) continue;
        if (p->kind() == StarterProcess::SLAVE_TASK)
            dprintfc(D_ALWAYS, "%s Sending signal %d to task %d process (%d).\n", Starter::step_id, sig,
                     p->instance ? p->instance->task_id : -1, p->pid());
        else
            dprintfc(D_ALWAYS, "%s Sending signal %d to the %s process (%d).\n", Starter::step_id, sig,
                     p->name(), p->pid());
        signalProcessGroup(p, sig);
    }
}

// With children running it only sends the signal, and their exits carry the step on; without any
// there is no exit to wait for, so the cleanup is started here.
void JobMgr::terminateStep(int sig) {
    if (processCount() > 0) {
        dprintfc(D_STARTER, "%s Terminating step with active process count = %d.\n", Starter::step_id,
                 processCount());
        terminateProcesses(sig);
        return;
    }
    dprintfc(D_STARTER, "%s Terminating step with no active processes, state is %s.\n", Starter::step_id,
             Status::stateName(status_mgr_->state()));
    cleanupJob();
}

// Runs when the exit timer fires. killDescendants spares the chain's own children, which
// terminateStep then kills. That arms the timer again, so the attempt repeats until they are gone.
void JobMgr::killStep() {
    dprintfc(D_ALWAYS, "%s Timer waiting for all processes to terminated has expired.\n", Starter::step_id);
    killDescendants();
    terminateStep(SIGKILL);
}

// Takes a report that a child already in processes_ could not start its program. The entry stays
// in the list until its exit arrives, but start_failed keeps several signal methods from
// signalling it. Only REJECTED and REMOVED end the step here; other codes are left to the caller.
// An unknown pid answers 0.
int JobMgr::childStartupFailure(int pid, const string &message) {
    StarterProcess *p = nullptr;
    for (StarterProcess *q : processes_)
        if (q->pid() == pid) p = q;
    if (!p) {
        dprintfc(D_ALWAYS,
                 "%s Startup failure report for process %d, which is no child of this step: ignored\n",
                 Starter::step_id, pid);
        return 0;
    }
    p->start_failed = true;
    int code = status_mgr_->processStartupFailed(p, message);
    if (code == Status::REJECTED || code == Status::REMOVED) stepError(message, code);
    return code;
}

// Removes the step's standard error file if nothing was written to it. runEpilog calls it, at
// which point the tasks are done and the size is final.
void JobMgr::cleanupStdErr() {
    StepVars *sv = varsOf(step_);
    // A good checkpoint's restart writes on behind what is there.
    if (!master_task_ || !sv || sv->restart_from_ckpt() || step_->lastCkptTime > 0 || owner_.uid == (uid_t)-1)
        return;
    string err = sv->err;
    if (err.empty() || err == "/dev/null") return;
    // A relative name is resolved against the step's directory, as at the task's start: "err.txt"
    // with "/home/u/run" gives "/home/u/run/err.txt".
    string path = err[0] == '/' ? err : sv->iwd + "/" + err;
    // As the owner, and only a plain file: nothing the owner could not remove itself.
    if (setegid(owner_.gid) != 0 || seteuid(owner_.uid) != 0) {
        // The group is changed first, as that needs root, so a failure may leave it half changed.
        // If root cannot be restored the starter ends, because the epilogs and accounting still
        // need it.
        if (seteuid(0) != 0 || setegid(0) != 0) Starter::theStarter->exit(1);
        return;
    }
    struct stat st;
    // lstat does not follow a link, so a symbolic link is not a regular file here and stays.
    int rc = lstat(path.c_str(), &st);
    if (rc != 0) {
        int e = errno;
        dprintfc(D_ALWAYS, "%s cleanupStdErr: cannot stat %s. rc=%d errno=%d [%s]\n", Starter::step_id,
                 path.c_str(), rc, e, strerror(e));
    } else if (S_ISREG(st.st_mode) && st.st_size == 0) {
        rc = unlink(path.c_str());
        int e = errno;
        if (rc == 0)
            dprintfc(D_ALWAYS, "%s cleanupStdErr: removing %s.\n", Starter::step_id, path.c_str());
        else
            dprintfc(D_ALWAYS, "%s cleanupStdErr: Error removing %s. rc=%d errno=%d [%s]\n", Starter::step_id,
                     path.c_str(), rc, e, strerror(e));
    }
    // The user id comes back first, since changing the group needs root again.
    if (seteuid(0) != 0 || setegid(0) != 0) {
        dprintfc(D_ALWAYS, "%s Cannot take back root after the standard error file\n", Starter::step_id);
        Starter::theStarter->exit(1);
    }
}

// Builds the opening of the mail that tells of the step's start. The mailer is allocated here and
// passes to the caller; nothing in this method frees it.
Mailer *JobMgr::startupMailHeader() {
    StepVars *sv = varsOf(step_);
    Credential *c = job_->credential;
    string owner = c ? c->uname : owner_.name;
    string host = job_->submit_host;
    Mailer *m = nullptr;
    if (job_->cluster_info && job_->cluster_info->isRemote()) {
        // A job from another cluster: the mail goes back through the job queue daemon that holds it.
        auto *f = new ForwardMailer();
        f->cluster(job_->cluster_info->submitting_cluster);
        owner = job_->cluster_info->submitting_user;
        host = job_->schedd_host;
        m = f;
    } else {
        m = new LocalMailer();
    }
    // The step's own notify address wins and goes without a host. Otherwise the mail goes to the
    // owner at the submitting host or, for a remote job, to the submitting user with the job queue
    // daemon's host.
    if (!sv || sv->notify_user.empty())
        m->initialize(owner, host, job_->name);
    else
        m->initialize(sv->notify_user, string(), job_->name);
    m->append_line("%s\n", starterMsg(20, 1, "\nZelvane Job Step: %s", step_->name.c_str()).c_str());
    m->append_line("%s\n",
                   starterMsg(20, 2, "Your job step, \"%s\" has started.\n", step_->id().c_str()).c_str());
    string text;
    if (c) c->mailMsg(dprintf_command(), text);
    if (!text.empty()) m->append_line("%s\n", text.c_str());
    m->append_line("%s\n", starterMsg(20, 3, "Starter Information:").c_str());
    time_t t = job_->submit_time;
    char when[64];
    ctime_r(&t, when);
    // ctime_r ends its text with a newline, so the format adds none.
    m->append_line("%18s %s", starterMsg(20, 4, "Submitted:").c_str(), when);
    return m;
}
