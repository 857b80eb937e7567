// A step's files, and its reconstruction from them after a restart: the status file read back,
// the recovery starter, the job fetched again and the status it owes.

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/machine/Machine.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/StartdStep.h"
#include "startd/step/StarterProcess.h"
#include "startd/trans/PingOutboundTransaction.h"
#include "startd/trans/SendJobObjectOutboundTransaction.h"
#include "startd/trans/SendJobOutboundTransaction.h"
#include "startd/trans/StepCompletion.h"
#include "stepfile/StatusFile.h"
#include "stepfile/UsageFile.h"
#include "thread/Thread.h"

namespace {

// The order's thread may need the run lock to finish: the waiter gives it up meanwhile.
void waitGivingUpControl(std::future<void> &f) {
    bool had = Thread::hasControl();
    if (had) Thread::loseControl();
    f.wait();
    if (had) Thread::gainControl();
}

}  // namespace

int StartdStep::reconstruct(const string &fileName, const string &directory) {
    Startd *d = Startd::theStartd;
    delete statusFile;
    statusFile = new StatusFile(fileName);
    ZvMachine *me = d ? d->machine() : nullptr;
    string myName = me ? me->name() : ZvConfig::localHostName();
    if (!getStatus(myName)) {
        Status *s = Status::allocate();
        s->machine_name = myName;
        s->state_code = Status::PENDING;
        s->old_state = Status::PENDING;
        if (me) s->machine(me);
        machines->append(s);
    }
    Job *j = Job::allocate();
    // The caller's reference: it keeps the rebuilt job and its step.
    j->get_ref(nullptr);
    Credential *c = Credential::allocate();
    j->setCredential(c);
    j->name = statusFile->jobId();
    j->job_no = statusFile->jobNumber();
    _id = statusFile->stepId();
    step_no = statusFile->stepNumber();
    string host = statusFile->jobId();
    int dot = host.rfind('.');
    if (dot > 0) host = host.substr(0, dot);
    j->schedd_host = host;
    j->submit_host = host;
    if (!step_vars) step_vars = StepVars::allocate();
    j->addStep(this);
    if (dispatchUsage) dispatchUsage->rel_ref(nullptr);
    dispatchUsage = DispatchUsage::allocate();
    dispatchUsage->get_ref(nullptr);
    dispatchUsage->usageFile(new UsageFile(id(), directory, dispatchUsage));
    dispatchUsage->usageFile()->fileRead();
    status = getStatus(myName);
    if (!status) {
        dprintfc(
            D_ALWAYS,
            "%s:Reconstruct failed to retrieve machine status for file %s, dir %s, machine %s. No machine "
            "found in the job.\n",
            __PRETTY_FUNCTION__, fileName.c_str(), directory.c_str(), myName.c_str());
        return 0;
    }
    relinkStatus();
    if (restoreFromFile() != 0) return 0;
    rebuilt_ = true;
    c->uid = ownerUid;
    c->uname = ownerName;
    return 1;
}

int StartdStep::restoreFromFile() {
    int rc = status ? status->restoreStatus() : StatusFile::IO_ERROR;
    if (rc != 0) return rc;
    if ((rc = statusFile->restore(StatusFile::STEP_CLASS, stepClass)) != 0) return rc;
    if ((rc = statusFile->restore(StatusFile::OWNER_UID, ownerUid)) != 0) return rc;
    struct passwd pw, *res = nullptr;
    char buf[4096];
    ownerName = getpwuid_r(static_cast<uid_t>(ownerUid), &pw, buf, sizeof buf, &res) == 0 && res
                    ? string(res->pw_name)
                    : string();
    if ((rc = statusFile->restore(StatusFile::TASK_CPU_SOFT, taskCpuSoftLimit)) != 0) return rc;
    if ((rc = statusFile->restore(StatusFile::TASK_CPU_HARD, taskCpuHardLimit)) != 0) return rc;
    // A soft limit that acted before the restart does not act again; older files lack the entry.
    if (statusFile->restore(StatusFile::SOFT_LIMITS_FIRED, softFired_) != StatusFile::OK) softFired_ = 0;
    if (softFired_ & SOFT_CPU_FIRED) stepFlags |= STEP_FLAG_CPU_SOFT_EXCEEDED;
    int pid = 0;
    if ((rc = statusFile->restore(StatusFile::STARTER_PID, pid)) != 0) return rc;
    starterPid = pid;
    if ((rc = statusFile->restore(StatusFile::INITIATOR_COUNT, initiatorCount)) != 0) return rc;
    if ((rc = statusFile->restore(StatusFile::JOB_KEY, job_key)) != 0) return rc;
    if ((rc = statusFile->restore(StatusFile::DISPATCH_TIME, dispatch_time)) != 0) return rc;
    // Entries the starter writes only once it checkpoints may be missing.
    statusFile->restore(StatusFile::CKPT_STATE, checkpointing);
    statusFile->restore(StatusFile::CKPT_TIME, ckptStartTime);
    statusFile->restore(StatusFile::CKPT_END_CODE, ckptEndCode);
    statusFile->restore(StatusFile::CKPT_END_VALUE, ckptEndValue);
    if ((rc = statusFile->restore(StatusFile::PRIMARY_NODE, primaryNode)) != 0) return rc;
    // A preempted step's processes were stopped by the daemon before this one: a resume must
    // continue them.
    if (status->state_code == Status::PREEMPTED) stopped = 1;
    // A step its starter reported on past pending was held by that starter: a vacate of it
    // gets the bound of one that holds its job.
    if (status->state_code != Status::IDLE && status->state_code != Status::PENDING)
        stepFlags |= STEP_FLAG_STEP_SENT;
    return 0;
}

int StartdStep::saveToFile() {
    if (!statusFile) return 2;
    if (statusFile->save(StatusFile::STEP_CLASS, stepClass) == 2) return 2;
    if (statusFile->save(StatusFile::OWNER_UID, ownerUid) == 2) return 2;
    if (statusFile->save(StatusFile::TASK_CPU_SOFT, taskCpuSoftLimit) == 2) return 2;
    if (statusFile->save(StatusFile::TASK_CPU_HARD, taskCpuHardLimit) == 2) return 2;
    if (statusFile->save(StatusFile::INITIATOR_COUNT, initiatorCount) == 2) return 2;
    if (statusFile->save(StatusFile::JOB_KEY, job_key) == 2) return 2;
    statusFile->save(StatusFile::DISPATCH_TIME, dispatch_time);
    return statusFile->save(StatusFile::PRIMARY_NODE, isPrimaryNode());
}

void StartdStep::recover_starter() {
    Startd *d = Startd::theStartd;
    int old = 0;
    if (statusFile && statusFile->restore(StatusFile::STARTER_PID, old) == 0 && old != 0 && d)
        d->clean_starter_log(old);
    // Whether the step's job was ever held by a starter stays known.
    stepFlags = STEP_FLAG_RECOVERY | (stepFlags & STEP_FLAG_STEP_SENT);
    recoveryStarts++;
    StarterProcess *p = new StarterProcess();
    dprintfc(D_FULLDEBUG, "Step %s: Starting Zelva_starter in recovery mode\n", id().c_str());
    int pid = p->exec_recover_starter(id());
    if (pid < 1) {
        delete p;
        starterPid = pid;
        return;
    }
    starterPid = pid;
    starterChild = 1;
    // A new starter listens on a socket of its own.
    starterUnixPath_ = string();
    // The old starter's queue may be the one this runs on: it goes with the record.
    if (starterQueue) retiredQueues_.push_back(starterQueue);
    starterQueue = nullptr;
    dprintfc(D_ALWAYS, "JOB_RECOVERY: Step %s: Starting in recover mode. Starter process id = %d\n",
             id().c_str(), starterPid.load());
    stepFlags |= STEP_FLAG_STARTER_EXECED;
    change_state(STEP_STATE_RECOVERING);
    if (!statusFile || statusFile->save(StatusFile::STARTER_PID, starterPid) != 0) {
        dprintfc(D_ALWAYS, "JOB_RECOVERY: %s can't to write status file, errno = %d\n", id().c_str(), errno);
        kill_starter(SIGKILL);
        if (d) d->handleIOerror("recover_starter");
    }
}

void StartdStep::failedRecovery() {
    writeLock(__PRETTY_FUNCTION__);
    if (status) status->state(Status::VACATED);
    if (statusFile)
        statusFile->save(StatusFile::RECOVERY_MESSAGE,
                         string("Startd could not read Job Status File or reach the Starter."));
    unlock(__PRETTY_FUNCTION__);
    statusLockP(__PRETTY_FUNCTION__);
    processStatus();
    statusLockV(__PRETTY_FUNCTION__);
    earlyReport();
}

void StartdStep::delete_files() {
    if (statusFile) {
        if (statusFile->fileExists() == 1) unlink(statusFile->path().c_str());
        StepFile::removeSpare(statusFile->path());
        delete statusFile;
        statusFile = nullptr;
        if (status) status->statusFile(nullptr);
    }
    if (dispatchUsage && dispatchUsage->usageFile()) {
        UsageFile *u = dispatchUsage->detachUsageFile();
        if (u && u->fileExists() == 1) unlink(u->path().c_str());
        if (u) StepFile::removeSpare(u->path());
        delete u;
    }
}

void StartdStep::move_files() {
    Startd *d = Startd::theStartd;
    string to = d ? d->terminatedDir : string();
    auto move = [&](const string &from) {
        const char *slash = strrchr(from.c_str(), '/');
        string target = to + "/" + (slash ? slash + 1 : from.c_str());
        if (rename(from.c_str(), target.c_str()) != 0)
            dprintfc(D_ALWAYS, "Unable to rename %s to %s, errno = %d.\n", from.c_str(), target.c_str(),
                     errno);
        // The spare stays behind: the terminated directory's copy makes its own when it changes.
        StepFile::removeSpare(from);
    };
    if (statusFile) {
        if (statusFile->fileExists() == 1) move(statusFile->path());
        delete statusFile;
        statusFile = nullptr;
        if (status) status->statusFile(nullptr);
    }
    if (dispatchUsage && dispatchUsage->usageFile()) {
        UsageFile *u = dispatchUsage->detachUsageFile();
        if (u && u->fileExists() == 1) move(u->path());
        delete u;
    }
}

void StartdStep::detachFiles() {
    delete statusFile;
    statusFile = nullptr;
    if (status) status->statusFile(nullptr);
    if (dispatchUsage && dispatchUsage->usageFile()) delete dispatchUsage->detachUsageFile();
}

void StartdStep::cleanup_dir(int uid) {
    Startd *d = Startd::theStartd;
    if (!d) return;
    StepVars *v = stepVars();
    string dir;
    if (!v || v->checkpoint == 2) dir = d->executeDir() + "/" + id();
    if (!dir.empty() && (step_mode == SERIAL || masterTask())) {
        struct stat st;
        if (lstat(dir.c_str(), &st) == 0) d->cleanup_dir(dir, uid);
    }
    // A starter of ours still writes its last lines: its reaper merges them once it has ended.
    if (starterPid > 0 && !starterChild) d->clean_starter_log(starterPid);
}

StartdStep::TakeOverPing StartdStep::queueDeferredStatus() {
    Startd *d = Startd::theStartd;
    StepCompletion done;
    TakeOverPing ping;
    ping.done = done.future();
    // The daemon's ports open only after every take-over, and a starter that is stopped takes the
    // connection and never answers: the ping's own queue bounds each wait well below the job queue
    // daemon's give-up on its orders to this node.
    ping.queue = new MachineQueue(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, starterUnixPath(), 0);
    ping.queue->setPeerTimeout(kTakeOverPingSeconds);
    ping.queue->enQueue(new PingOutboundTransaction(this, std::move(done)), d ? d->machine() : nullptr);
    return ping;
}

void StartdStep::TakeOverPing::wait() {
    if (done.valid()) waitGivingUpControl(done);
    if (queue) queue->rel_ref();
    queue = nullptr;
}

void StartdStep::fetchJob() {
    Startd *d = Startd::theStartd;
    StepCompletion done;
    std::future<void> f = done.future();
    unixStreamQueue()->enQueue(new SendJobOutboundTransaction(this, std::move(done)),
                               d ? d->machine() : nullptr);
    waitGivingUpControl(f);
}

void StartdStep::fetchJobSchedd() {
    string host = job() ? job()->schedd_host : string();
    ZvMachine *m = host.empty() ? nullptr : Machine::find_machine(host.c_str());
    if (!m) {
        dprintfc(D_ALWAYS, "Could not fetch Job %s from schedd at %s. Changing status to REJECTED \n",
                 id().c_str(), host.c_str());
        if (status) status->state(Status::REJECTED);
        move_files();
        return;
    }
    StepCompletion done;
    std::future<void> f = done.future();
    m->queueTransaction("schedd", 0, new SendJobObjectOutboundTransaction(this, std::move(done)),
                        SOCKET_STREAM, 0);
    waitGivingUpControl(f);
}
