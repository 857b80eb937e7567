// The orders of the execute-node daemon and the limits it enforces: each ends, stops or resumes
// the step unless the step has already ended.
#include <signal.h>
#include <sys/wait.h>

#include "log/dprintf.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/ZvLimit.h"
#include "starter/JobMgr.h"
#include "starter/JobMgrParts.h"
#include "starter/Starter.h"
#include "starter/StarterCrashPoint.h"
#include "starter/StarterMsg.h"
#include "starter/StarterProcess.h"
#include "starter/StatusMgr.h"
#include "stepfile/StatusFile.h"

using jobmgr::varsOf;

// Only the first master task with a positive pid decides the answer. True means it exited by
// itself, with ws set in wait-status form. A task still running or killed by a signal gives true
// only if the status file holds a kept normal exit.
bool JobMgr::masterTaskExited(int &ws) {
    for (StarterProcess *p : processes_) {
        if (p->kind() != StarterProcess::MASTER_TASK || p->pid() <= 0) continue;
        // Ended but not yet reaped: the zombie still holds its exit.
        siginfo_t si{};
        // WNOWAIT leaves the zombie in place, so the regular reap still collects it. With WNOHANG
        // the call also returns 0 while the task runs, which is why si starts zeroed and si_pid is
        // compared.
        if (waitid(P_PID, static_cast<id_t>(p->pid()), &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            si.si_pid == p->pid() && si.si_code == CLD_EXITED) {
            // si_status carries the bare exit code, while callers use the wait macros: code 3
            // becomes 0x300, from which WEXITSTATUS gives 3 again.
            ws = (si.si_status & 0xff) << 8;
            return true;
        }
        // Seen before its reap and kept, its end not yet taken into the step's state.
        return status_file_ && status_file_->restore(StatusFile::TASK_EXIT, ws) == 0 && WIFEXITED(ws);
    }
    return false;
}

bool JobMgr::orderIgnored(const char *name) {
    if (!status_mgr_->terminated()) return false;
    dprintfc(D_STARTER, "%s %s order is being ignored, step is already in a terminated state (%s).\n",
             Starter::step_id, name, Status::stateName(status_mgr_->state()));
    return true;
}

// The text must hold one %s, filled by dprintf_command(). The code is the final state recorded for
// the step, and sig is what terminateStep is given.
void JobMgr::endingOrder(const char *name, int number, const char *text, int code, int sig) {
    if (orderIgnored(name)) return;
    // A master task that ran to its own exit ended the step; its reap, due next, reports that end.
    int ws = 0;
    if (masterTaskExited(ws)) {
        dprintfc(D_ALWAYS,
                 "%s %s order is being ignored, the master task has already exited (retcode = %d).\n",
                 Starter::step_id, name, WEXITSTATUS(ws));
        return;
    }
    // The end is recorded before the signal goes out, so the order's message and code are in place
    // before tasks start dying from it.
    status_mgr_->stepTerminated(starterMsg(19, number, text, dprintf_command()), code);
    terminateStep(sig);
}

void JobMgr::vacateOrder() {
    endingOrder("Vacate", 1, "%s: Received vacate order, step will be terminated.\n", Status::VACATED,
                SIGTERM);
}

void JobMgr::removeOrder() {
    endingOrder("Remove", 2, "%s: Received remove order, step will be terminated.\n", Status::REMOVED,
                SIGTERM);
}

void JobMgr::rejectOrder() {
    endingOrder("Reject", 3, "%s: Received reject order, step will be terminated.\n", Status::REJECTED,
                SIGTERM);
}

// Records REMOVED as a remove order does, but ends the step with SIGQUIT instead of SIGTERM.
void JobMgr::killOrder() {
    endingOrder("Kill", 5, "%s: Received kill order, step will be terminated.\n", Status::REMOVED, SIGQUIT);
}

void JobMgr::flushOrder() {
    if (orderIgnored("Flush")) return;
    // A step that can be checkpointed is not flushed here.
    StepVars *sv = varsOf(step_);
    // A step without variables counts as not checkpointable and is flushed.
    if (sv && sv->checkpoint != StepVars::CHECKPOINT_NO) return;
    endingOrder("Flush", 4, "%s: Received flush order, step will be terminated.\n", Status::VACATED, SIGTERM);
}

// Bypasses endingOrder: COMPLETED is recorded without a message, and a master task that has
// already exited does not stop the order.
void JobMgr::completeOrder() {
    dprintfc(D_ALWAYS, "%s Received complete job order.\n", Starter::step_id);
    startercrash::at("complete_order");
    if (orderIgnored("Complete")) return;
    status_mgr_->stepTerminated(Status::COMPLETED);
    terminateStep(SIGTERM);
}

// The result tells the caller whether to record the new state. It is true even when no process
// exists to signal, so such a step is still marked suspended or resumed.
bool JobMgr::holdOrder(bool suspend) {
    dprintfc(D_ALWAYS, "%s Received %s order.\n", Starter::step_id, suspend ? "suspend" : "resume");
    if (orderIgnored(suspend ? "Suspend" : "Resume")) return false;
    const char *doing = suspend ? "Suspending" : "Resuming";
    if (processCount() > 0) {
        dprintfc(D_ALWAYS, "%s %s step with active process count = %d.\n", Starter::step_id, doing,
                 processCount());
        signalStep(suspend ? SIGSTOP : SIGCONT);
    } else {
        dprintfc(D_ALWAYS, "%s %s step with no active processes, state is %s.\n", Starter::step_id, doing,
                 Status::stateName(status_mgr_->state()));
    }
    return true;
}

void JobMgr::suspendOrder() {
    if (holdOrder(true)) status_mgr_->stepSuspended();
}

void JobMgr::resumeOrder() {
    if (holdOrder(false)) status_mgr_->stepResumed();
}

void JobMgr::preemptOrder() { status_mgr_->stepPreempt(); }

void JobMgr::unpreemptOrder() { status_mgr_->stepUnpreempt(); }

// Label and figures are filled in before the state is tested, because the log line needs the
// label. Without a limit entry the label is empty and both figures start at -1.
bool JobMgr::limitIgnored(const char *which, int res, string &label, long long &soft, long long &hard) {
    StepVars *sv = varsOf(step_);
    ZvLimit *l = sv ? sv->limit(res) : nullptr;
    label = l ? l->label : string();
    soft = l ? l->soft : -1LL;
    hard = l ? l->hard : -1LL;
    StatusMgr::wallClockFigures(sv, res, soft, hard);
    if (!status_mgr_->terminated()) return false;
    dprintfc(D_STARTER,
             "%s %s %s limit has been exceeded but is being ignored because step is already in a terminated "
             "state (%s).\n",
             Starter::step_id, which, label.c_str(), Status::stateName(status_mgr_->state()));
    return true;
}

void JobMgr::hardLimitExceeded(int type) {
    // Set ahead of the terminated check, so the hit is noted even when the limit is then ignored.
    if (type == 4) status_mgr_->ckptHardLimitHit = 1;
    // Type 2 is wall clock and 4 checkpoint time; every other value falls to task CPU. The soft
    // counterparts are 3 and 5.
    int res = type == 2 ? ZvLimit::WALL_CLOCK : type == 4 ? ZvLimit::CKPT_TIME : ZvLimit::TASK_CPU;
    string label;
    long long soft, hard;
    if (limitIgnored("hard", res, label, soft, hard)) return;
    status_mgr_->stepTerminated(
        starterMsg(19, 49, "%s: Hard %s limit exceeded. Soft limit %lld, Hard limit %lld\n",
                   dprintf_command(), label.c_str(), soft, hard),
        Status::REMOVED);
    terminateStep(hardLimitSignal());
}

// Unlike a hard limit, this records no final state itself. The master task gets SIGXCPU and may
// react to it.
void JobMgr::softLimitExceeded(int type) {
    int res = type == 3 ? ZvLimit::WALL_CLOCK : type == 5 ? ZvLimit::CKPT_TIME : ZvLimit::TASK_CPU;
    string label;
    long long soft, hard;
    if (limitIgnored("soft", res, label, soft, hard)) return;
    status_mgr_->softLimitExceeded(
        starterMsg(19, 50, "%s: Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n",
                   dprintf_command(), label.c_str(), soft, hard),
        processCount());
    // A checkpoint time limit has its own handling and returns before any SIGXCPU is sent.
    if (type == 5) {
        status_mgr_->ckptSoftLimitHit = 1;
        softCkptLimitExceeded();
        return;
    }
    // With no process there is no master to signal, so the step is ended directly.
    if (processCount() == 0)
        terminateStep(SIGXCPU);
    else
        signalMaster(SIGXCPU);
}
