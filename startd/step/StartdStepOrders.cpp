// The orders a step gets on this node: kill, vacate, suspend and resume, preemption, the stop and
// continuation of its processes, and the run policy's expressions that give them.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "model/job/JobStep.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/machine/ZvRunpolicy.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/Gee.h"
#include "startd/step/StartdStep.h"
#include "startd/step/StarterTable.h"
#include "startd/trans/StarterOrderOutboundTransaction.h"
#include "starter/StepContainer.h"
#include "stepfile/StatusFile.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

namespace {

// The parent and session of a process from its stat line; false when it is gone.
bool procIds(pid_t p, pid_t &ppid, pid_t &sid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(p));
    FILE *f = fopen(path, "r");
    if (!f) return false;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    // The command name may hold blanks and parentheses: the fields follow the last ')'.
    char *close = strrchr(buf, ')');
    if (!close) return false;
    char state = 0;
    int pp = 0, pg = 0, ss = 0;
    if (sscanf(close + 1, " %c %d %d %d", &state, &pp, &pg, &ss) != 4) return false;
    ppid = pp;
    sid = ss;
    return true;
}

}  // namespace

void StartdStep::kill_starter(int sig) {
    if (starterPid < 1) return;
    ::kill(starterPid, sig);
    dprintfc(D_ALWAYS, "kill_starter: Sending signal %d to starter %d.\n", sig, starterPid.load());
}

void StartdStep::kill_session() {
    if (starterPid < 1) return;
    pid_t leader = starterPid;
    // The session, and every descendant of the starter that left it.
    std::set<pid_t> doomed = {leader};
    for (int pass = 0; pass < 8; pass++) {
        size_t before = doomed.size();
        DIR *dir = opendir("/proc");
        if (!dir) break;
        while (dirent *e = readdir(dir)) {
            pid_t p = static_cast<pid_t>(atoi(e->d_name));
            if (p <= 1) continue;
            pid_t pp = 0, sid = 0;
            if (!procIds(p, pp, sid)) continue;
            if (sid == leader || doomed.count(pp)) doomed.insert(p);
        }
        closedir(dir);
        if (doomed.size() == before) break;
    }
    for (pid_t p : doomed) ::kill(p, SIGKILL);
    dprintfc(D_ALWAYS, "kill_starter: Sending signal %d to starter %d.\n", SIGKILL, starterPid.load());
    // What left the session and the starter's tree is still in the step's container.
    StepContainer c;
    if (container(c)) {
        std::vector<pid_t> left = c.empty();
        if (!left.empty())
            dprintfc(D_ALWAYS, "kill_starter: %d process(es) of the step container %s of step %s are left.\n",
                     static_cast<int>(left.size()), c.dir().c_str(), id().c_str());
    }
}

bool StartdStep::container(StepContainer &c) {
    string text;
    return statusFile && statusFile->restore(StatusFile::STEP_CONTAINER, text) == 0 && c.parse(text.c_str());
}

void StartdStep::kill_job(int ok) {
    statusLockP(__PRETTY_FUNCTION__);
    writeLock(__PRETTY_FUNCTION__);
    dprintfc(D_ALWAYS, ok == 1 ? "Called kill_job(OK)\n" : "Called kill_job(NOT_OK)\n");
    if (starterPid > 0) {
        dprintfc(D_ALWAYS, "Deleting active job %s.\n", id().c_str());
        stepFlags |= STEP_FLAG_KILL_SENT;
        change_state(STEP_STATE_KILLING);
        unlock(__PRETTY_FUNCTION__);
        statusLockV(__PRETTY_FUNCTION__);
        kill_starter(ok == 1 ? SIGINT : SIGQUIT);
        continueStopped();
        return;
    }
    dprintfc(D_ALWAYS, "Deleting pending job %s.\n", id().c_str());
    unlock(__PRETTY_FUNCTION__);
    doRejectJob(7, string());
    statusLockV(__PRETTY_FUNCTION__);
}

void StartdStep::vacate_order(int sig) {
    dprintfc(D_ALWAYS, "Called vacate_order() for step %s.\n", id().c_str());
    writeLock(__PRETTY_FUNCTION__);
    if (starterPid > 0) {
        stepFlags |= STEP_FLAG_KILL_SENT;
        unlock(__PRETTY_FUNCTION__);
        kill_starter(sig);
        continueStopped();
        change_state(STEP_STATE_VACATING);
        return;
    }
    dprintfc(D_ALWAYS, "VACATE_JOB: no starter process active for step %s.\n", id().c_str());
    if (!isTerminated() && status) status->state(Status::VACATED);
    unlock(__PRETTY_FUNCTION__);
    statusLockP(__PRETTY_FUNCTION__);
    processStatus();
    statusLockV(__PRETTY_FUNCTION__);
    earlyReport();
}

void StartdStep::ckpt_and_vacate_order() {
    dprintfc(D_ALWAYS, "Called ckpt_and_vacate_order() for step %s.\n", id().c_str());
    vacate_order(SIGUSR2);
}

void StartdStep::suspend_order() {
    dprintfc(D_ALWAYS, "Called suspend_order()\n");
    if (starterPid <= 0) {
        dprintfc(D_ALWAYS, "Called suspend_order, but no starter process active\n");
        return;
    }
    kill_starter(SIGUSR1);
    change_state(STEP_STATE_SUSPENDED);
    suspendCkptInterval();
}

void StartdStep::resume_order() {
    dprintfc(D_ALWAYS, "Called resume_order()\n");
    if (starterPid < 1) {
        dprintfc(D_ALWAYS, "Called resume_order, but no starter process active\n");
        return;
    }
    kill_starter(SIGCONT);
    change_state(STEP_STATE_RUNNING);
    {
        JobStep *js = dynamic_cast<JobStep *>(static_cast<Step *>(this));
        StepVars *v = js ? js->stepVars() : nullptr;
        if (isPrimaryNode() && v && v->checkpoint == 5 && ckptIntervalTime > 0) resumeCkptInterval();
    }
    // The starter continued every process: a slice stop of the executor's is undone with it.
    if (gangStopped) {
        gangStopped = 0;
        stopped = 0;
        monitorWallClock();
        resumeHeldCkptTimers();
    }
    if (Gee *g = Startd::theStartd ? Startd::theStartd->gangExecutor.load() : nullptr) g->requestSwitch();
}

int StartdStep::preempt() {
    if ((status && !status->isPreemptable()) || state == STEP_STATE_KILLING || state == STEP_STATE_VACATING ||
        state == STEP_STATE_VACATE_DONE || state == STEP_STATE_TASKS_ENDED) {
        dprintfc(D_ALWAYS,
                 "Step %s is either terminated or in the process of termination. Skipping preemption.\n",
                 id().c_str());
        return 1;
    }
    if (status && status->state_code == Status::PENDING) {
        dprintfc(D_FULLDEBUG,
                 "JOB_PREEMPT: step %s has not reached READY state, setting a pending preempt request.\n",
                 id().c_str());
        preemptPending = 1;
        return 0;
    }
    dprintfc(D_ALWAYS, "Sending preempt trans to starter\n");
    Startd *d = Startd::theStartd;
    unixStreamQueue()->enQueue(new StarterOrderOutboundTransaction(95, this), d ? d->machine() : nullptr);
    int rc = stop(Status::PREEMPTED);
    // Stopped now by the preemption, whoever stopped it first: no slice resumes it.
    if (rc == 0) gangStopped = 0;
    explainStopResumeRC(rc);
    if (rc == 1 || rc == 2) {
        vacateOnThread();
        return 1;
    }
    return 0;
}

int StartdStep::unpreempt() {
    if ((status && !status->isPreemptable()) || state == STEP_STATE_KILLING || state == STEP_STATE_VACATING ||
        state == STEP_STATE_VACATE_DONE || state == STEP_STATE_TASKS_ENDED) {
        dprintfc(D_ALWAYS,
                 "Step %s is either terminated or in the process of termination. Skipping unpreemption\n",
                 id().c_str());
        return 1;
    }
    if (preemptPending == 1) {
        preemptPending = 0;
        return 0;
    }
    dprintfc(D_ALWAYS, "Sending unpreempt trans to starter\n");
    Startd *d = Startd::theStartd;
    unixStreamQueue()->enQueue(new StarterOrderOutboundTransaction(96, this), d ? d->machine() : nullptr);
    int rc = resume();
    explainStopResumeRC(rc);
    if (rc == 1 || rc == 2) {
        vacateOnThread();
        return 1;
    }
    // Resumed outside its slice: the executor stops it again.
    if (Gee *g = d ? d->gangExecutor.load() : nullptr) g->requestSwitch();
    return 0;
}

namespace {

// The processes below root, root excluded. The starter is a subreaper: a task's process that left
// its process group or session, or whose parent ended, is still found below it.
std::set<pid_t> processesBelow(pid_t root) {
    std::set<pid_t> below;
    std::vector<std::pair<pid_t, pid_t>> all;  // (pid, parent)
    DIR *dir = opendir("/proc");
    if (!dir) return below;
    while (dirent *e = readdir(dir)) {
        pid_t p = static_cast<pid_t>(atoi(e->d_name));
        if (p <= 1 || p == root) continue;
        pid_t pp = 0, sid = 0;
        if (procIds(p, pp, sid)) all.emplace_back(p, pp);
    }
    closedir(dir);
    std::set<pid_t> parents = {root};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto &[p, pp] : all)
            if (parents.count(pp) && !below.count(p)) {
                below.insert(p);
                parents.insert(p);
                grew = true;
            }
    }
    return below;
}

// The file a process runs, by device and inode; false when it cannot be read (gone, say).
bool programOf(pid_t p, dev_t &dev, ino_t &ino) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(p));
    struct stat st;
    if (stat(path, &st) != 0) return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

}  // namespace

bool StartdStep::starterCopy(pid_t p) {
    dev_t sdev = 0, dev = 0;
    ino_t sino = 0, ino = 0;
    if (starterPid < 1 || !programOf(starterPid, sdev, sino) || !programOf(p, dev, ino)) return false;
    if (dev != sdev || ino != sino) return false;
    dprintfc(D_STARTD,
             "Process %d of step %s has not yet run its program: it is its starter's to wait for.\n",
             static_cast<int>(p), id().c_str());
    return true;
}

bool StartdStep::signalProcesses(int sig) {
    if (starterPid < 1) return true;
    // Frozen around the signalling, no member of the container forks past it; each member is
    // signalled (a stopped one stays in state T once thawed).
    StepContainer c;
    if (container(c)) {
        bool frozen = c.freeze(true);
        bool ok = signalBelow(sig);
        for (pid_t p : c.members())
            if (!(sig == SIGSTOP && starterCopy(p)) && ::kill(p, sig) != 0 && errno != ESRCH) ok = false;
        if (frozen) c.freeze(false);
        return ok;
    }
    return signalBelow(sig);
}

bool StartdStep::signalBelow(int sig) {
    // A process may fork while the walk runs: pass again until a pass signals no new process.
    std::set<pid_t> done;
    for (int pass = 0; pass < 64; pass++) {
        size_t before = done.size();
        for (pid_t p : processesBelow(starterPid)) {
            if (done.count(p)) continue;
            // A copy of the starter between its fork and its exec holds the starter, which waits
            // for that exec, and every order it has yet to read: it is not stopped, as what the
            // starter starts after the stop is not. A pass that finds it past its exec stops it.
            if (sig == SIGSTOP && starterCopy(p)) continue;
            done.insert(p);
            if (::kill(p, sig) != 0 && errno != ESRCH) {
                dprintfc(D_ALWAYS, "%s: Cannot send signal %d to process %d of step %s: %s\n",
                         __PRETTY_FUNCTION__, sig, static_cast<int>(p), id().c_str(), strerror(errno));
                return false;
            }
        }
        if (done.size() == before) return true;
    }
    return false;
}

void StartdStep::continueStopped() {
    // A stopped task would not see its starter's signals until continued.
    if (!stopped) return;
    signalProcesses(SIGCONT);
    stopped = 0;
}

int StartdStep::stop(int) {
    dprintfc(D_ALWAYS, "stop: Starter %d step Id %s \n", starterPid.load(), id().c_str());
    if (stopped) {
        dprintfc(D_STARTD, "%s: Step %s is already stopped.\n", __PRETTY_FUNCTION__, id().c_str());
        stopRc = 0;
        return 0;
    }
    if (state == STEP_STATE_KILLING || state == STEP_STATE_VACATING) {
        dprintfc(D_STARTD, "%s: Step %s is being terminated, call to ke to suspend job will not be made.\n",
                 __PRETTY_FUNCTION__, id().c_str());
        stopRc = 3;
        stopPending = 1;
        stopped = 1;
        return 3;
    }
    if (!signalProcesses(SIGSTOP)) {
        // What was stopped runs on: the step is vacated.
        signalProcesses(SIGCONT);
        stopRc = 2;
        stopErrorMail();
        return stopRc;
    }
    dprintfc(D_ALWAYS, "stop: Suspended Starter %d with id %s\n", starterPid.load(), id().c_str());
    stopped = 1;
    ignoreWallClock();
    // A checkpoint of stopped processes makes no progress: its limits wait too.
    if (Startd::theStartd && checkpointing == 1 && ckptHardDeadline > 0 && !ckptTimersSuspended)
        suspendCkptTimers(Startd::theStartd->starterTable);
    stopRc = 0;
    return stopRc;
}

int StartdStep::resume() {
    if (isTerminated()) {
        resumeRc = 3;
        return 3;
    }
    if (stopped) {
        if (!signalProcesses(SIGCONT)) {
            resumeRc = 2;
            resumeErrorMail();
            return resumeRc;
        }
        dprintfc(D_ALWAYS, "resume: Resumed Starter %d %s\n", starterPid.load(), id().c_str());
        stopped = 0;
        monitorWallClock();
        resumeHeldCkptTimers();
    }
    resumeRc = 0;
    return resumeRc;
}

void StartdStep::explainStopResumeRC(int rc) {
    string step_id = id();
    const char *sid = step_id.c_str();
    switch (rc) {
        case 0:
            dprintfc(D_ALWAYS, "Operation successful for step %s\n", sid);
            break;
        case 1:
            dprintfc(D_ALWAYS, "Operation failed for step %s due to a failure managing adapter window(s).\n",
                     sid);
            dprintfc(D_ALWAYS, "The step will be vacated.\n");
            break;
        case 2:
            dprintfc(D_ALWAYS,
                     "Operation failed for step %s due to a failure to change the processes' state.\n", sid);
            dprintfc(D_ALWAYS, "The step will be vacated.\n");
            break;
        case 3:
            dprintfc(D_ALWAYS, "Step %s is terminated or is about to be.\n", sid);
            break;
        default:
            dprintfc(D_ALWAYS, "Operation failed for step %s - reason unknown.\n", sid);
            break;
    }
}

void StartdStep::vacateOnThread() {
    getRef(__PRETTY_FUNCTION__);
    int rc = Thread::start(
        [this] {
            Startd *d = Startd::theStartd;
            if (d) d->starterTable.vacate_order(this);
            relRef("static void StartdStep::vacateOrderThread(void*)");
        },
        "StartdStep::vacateOrderThread");
    if (rc < 0) {
        dprintfc(D_ALWAYS, "Cannot start new thread to vacate step %s. rc = %d.\n", id().c_str(), rc);
        relRef(__PRETTY_FUNCTION__);
    }
}

int StartdStep::evaluate_situation(StartdMachine *m) {
    ZvRunpolicy *rp = m ? m->currentRunpolicy() : nullptr;
    // An expression that cannot be evaluated is logged and taken as false.
    auto holds = [&](const string &text, const char *name) -> bool {
        if (!rp || text.empty()) return false;
        int v = 0;
        if (!Startd::evaluateMachineBool(text, m, this, v)) {
            dprintfc(D_ALWAYS, "Can't evaluate machine boolean \"%s\"\n", name);
            return false;
        }
        return v != 0;
    };
    if (state == STEP_STATE_VACATING && holds(rp ? rp->kill_expr() : string(), "KILL")) {
        stepFlags |= STEP_FLAG_KILL_EXPR;
        return 1;
    }
    if (state == STEP_STATE_SUSPENDED && holds(rp ? rp->vacate_expr() : string(), "VACATE")) {
        stepFlags |= STEP_FLAG_VACATE_EXPR;
        return 1;
    }
    if (state == STEP_STATE_RUNNING && holds(rp ? rp->suspend_expr() : string(), "SUSPEND")) {
        suspend_order();
        return 0;
    }
    if (state == STEP_STATE_SUSPENDED && holds(rp ? rp->continue_expr() : string(), "CONTINUE")) {
        resume_order();
        return 0;
    }
    // A vacate its starter did not carry out: one that never held its job has nothing to vacate
    // and gets the short grace, one that holds it the killing state's; a checkpoint in progress
    // has its own bounds. The session goes, and the reaper ends the step vacated.
    if (state == STEP_STATE_VACATING && !forced && checkpointing != 1) {
        int bound = (stepFlags & STEP_FLAG_STEP_SENT) ? forceKillSeconds.load() : ORDER_LOST_KILL_SECONDS;
        if (static_cast<int>(ZvClock::seconds()) - stateTimer > bound && starterPid > 0) {
            dprintfc(D_ALWAYS,
                     "Step %s has been vacating for more than %d seconds with its starter %d still there; "
                     "its session is ended.\n",
                     id().c_str(), bound, starterPid.load());
            forced = 1;
            kill_session();
        }
    }
    if (state == STEP_STATE_KILLING &&
        static_cast<int>(ZvClock::seconds()) - stateTimer > forceKillSeconds.load()) {
        dprintfc(D_ALWAYS, "Forcing job %s\n", id().c_str());
        if (starterPid > 0) {
            forced = 1;
            kill_session();
        } else {
            dprintfc(D_ALWAYS, "Called force_job, but no starter process active\n");
        }
    }
    return 0;
}
