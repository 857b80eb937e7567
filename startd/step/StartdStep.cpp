// A step's life on this node: its record, locks and references, its filling and start, the
// starter's status reports, and its end once the starter is reaped.
#include "startd/step/StartdStep.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/MachineQueueSet.h"
#include "fwork/Process.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/ZvLimit.h"
#include "model/machine/Machine.h"
#include "startd/Startd.h"
#include "startd/StartdCrashPoint.h"
#include "startd/StartdMachine.h"
#include "startd/step/CkptQueues.h"
#include "startd/step/ExecuteDirectory.h"
#include "startd/step/Gee.h"
#include "startd/step/ProcessTable.h"
#include "startd/step/StarterProcess.h"
#include "startd/step/SwitchTableActions.h"
#include "startd/step/WallClockWatch.h"
#include "startd/trans/AcctUpdateCommand.h"
#include "startd/trans/JobStepOutboundTransaction.h"
#include "startd/trans/SendStatusOutboundTransaction.h"
#include "starter/StepContainer.h"
#include "stepfile/StatusFile.h"
#include "stepfile/UsageFile.h"
#include "stream/ZvStream.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"
#include "util/zvtime.h"
#include "util/zvversion.h"

namespace {

string timeText(int t) {
    if (t == 0) return string("UNKNOWN");
    char buf[NLS_TIME_BUFSIZE];
    return string(NLS_Time_r(buf, t));
}

int now() { return static_cast<int>(ZvClock::seconds()); }

const char *rejectMessage(int reason) {
    switch (reason) {
        case 1:
            return "Startd can't read Status File or reach the Starter.";
        case 2:
            return "Startd machine suspended, drained or flushed.";
        case 3:
            return "Startd unable to start Starter process.";
        case 4:
            return "Startd Class specified is not available.";
        case 5:
            return "Startd can't eval START expression or is false.";
        case 6:
            return "Startd has reached maximum Starters for this machine.";
        case 7:
            return "Job step killed prior to starting.";
        case 10:
            return "Startd could not load the adapter windows.";
        case 11:
            return "Startd could not unload the adapter windows.";
        case 12:
            return "Startd could not enable the adapter windows.";
        case 13:
            return "Startd could not disable the adapter windows.";
        case 14:
            return "Duplicate job key encountered.";
        case 15:
            return "Adapter usage specifed in job step specifies incorrect adapter characteristics.";
        case 16:
            return "The job step is a PVM job. Version %s of Zelvane does not support PVM.";
        case 17:
            return "The job step is an NQS job. Version %s of Zelvane for Linux does not support NQS.";
        case 20:
            return "The job step is a checkpoint job. Version %s of Zelvane for Linux does not support "
                   "checkpointing.";
        default:
            return "";
    }
}

void copyRusage(Rusage *to, const Rusage *from) {
    if (!to) return;
    to->reset();
    if (from) to->accumulate(*from);
}

// A starter's queue may be let go on its own thread (a reply's retry rule, a transaction's end):
// the queue is stopped and deleted from another one.
void releaseQueue(MachineQueue *q) {
    // Should no thread start, the queue is left as it is (a release here could be on its own thread).
    Thread::start(
        [q] {
            q->drain(30000);
            q->rel_ref(nullptr);
        },
        "releaseQueue");
}

}  // namespace

Step *StartdStep::createStartdStep() { return new StartdStep(0); }

StartdStep::StartdStep(int f) : stepFlags(f) {
    stepRusage = Rusage::allocate();
    stepRusage->get_ref(nullptr);
    starterRusage = Rusage::allocate();
    starterRusage->get_ref(nullptr);
    ckptTimeLimit = new ZvLimit(15);
    ckptTimeLimit->get_ref(nullptr);
    ckptTimeLimit->hard = -1;
    ckptTimeLimit->soft = -1;
    dprintfc(D_FULLDEBUG, "inside StartdStep constructor for %lld \n",
             static_cast<long long>(reinterpret_cast<intptr_t>(this)));
}

StartdStep::~StartdStep() {
    dprintfc(D_STARTD, "inside destructor for StartdStep %lld \n",
             static_cast<long long>(reinterpret_cast<intptr_t>(this)));
    if (wallClockArmed_) WallClockWatch::node().cancel(id());
    delete statusFile;
    statusFile = nullptr;
    if (dispatchUsage) {
        int n = dispatchUsage->rel_ref(nullptr);
        dprintfc(D_LOCKING, "%s: DispatchUsage reference count decremented to %d\n", __PRETTY_FUNCTION__, n);
    }
    if (starterQueue) {
        dprintfc(D_LOCKING, "%s: Machine Queue %s reference count decremented to %d\n", __PRETTY_FUNCTION__,
                 (string("path ") + starterQueue->destination()).c_str(), starterQueue->display_ref() - 1);
        releaseQueue(starterQueue);
    }
    for (MachineQueue *q : retiredQueues_) releaseQueue(q);
    // The purge program's queue is let go with the step; what it still holds is delivered first,
    // and another step it speaks for gets a queue anew.
    if (purgePort >= 0 && !purgeHost.empty())
        if (ZvMachine *m = Machine::find_machine(purgeHost.c_str()))
            MachineQueueSet::theSet().retire(m->name(), purgePort, SOCKET_STREAM);
    if (stepRusage) stepRusage->rel_ref(nullptr);
    if (starterRusage) starterRusage->rel_ref(nullptr);
    if (ckptTimeLimit) ckptTimeLimit->rel_ref(nullptr);
    if (bestUsage) bestUsage->rel_ref(nullptr);
}

void StartdStep::writeLock(const char *fn) {
    dprintfc(D_LOCKING, "%s: Attempting to lock Step %s for write, value = %d\n", fn, id().c_str(), 1);
    lock_.lock(fn);
    dprintfc(D_LOCKING, "%s: Got Step write lock, value = %d\n", fn, 0);
}

void StartdStep::unlock(const char *fn) {
    dprintfc(D_LOCKING, "%s: Releasing lock on Step %s , value = %d\n", fn, id().c_str(), 0);
    lock_.unlock();
}

void StartdStep::statusLockP(const char *fn) {
    dprintfc(D_LOCKING, "%s: Attempting to statusLock Status %s for write, value = %d\n", fn, id().c_str(),
             1);
    statusLock_.lock(fn);
    dprintfc(D_LOCKING, "%s, : Got Status write statusLock, value = %d\n", fn, 0);
}

void StartdStep::statusLockV(const char *fn) {
    dprintfc(D_LOCKING, "%s: Releasing statusLock on Status %s , value = %d\n", fn, id().c_str(), 0);
    statusLock_.unlock();
}

void StartdStep::getRef(const char *fn) {
    Job *j = job();
    if (!j) {
        dprintfc(D_LOCKING,
                 "%s: Attempt to get a reference on a NULL step or a step with a NULL job at line %d\n", fn,
                 __LINE__);
        return;
    }
    int n = j->get_ref(fn);
    dprintfc(D_LOCKING, "%s: Step %s reference count incremented to %d\n", fn, id().c_str(), n);
}

void StartdStep::relRef(const char *fn) {
    Job *j = job();
    if (!j) {
        dprintfc(D_LOCKING,
                 "%s: Attempt to release a reference on a NULL step or a step with a NULL job at line %d\n",
                 fn, __LINE__);
        return;
    }
    string who = id();
    int n = j->rel_ref(fn);
    dprintfc(D_LOCKING, "%s: Step %s reference count decremented to %d\n", fn, who.c_str(), n);
}

void StartdStep::change_state(int s) {
    state = s;
    stateTimer = now();
    Startd *d = Startd::theStartd;
    if (d && d->machine()) d->machine()->timeStamp(stateTimer);
}

int StartdStep::isTerminated() const {
    return status ? (Status::isTerminated(status->state_code) ? 1 : 0) : 1;
}

int StartdStep::isPrimaryNode() {
    if (primaryNode == 0 || primaryNode == 1) return primaryNode;
    bool byIndex = job() && job()->job_type == 1;
    UiLink<Node> *nc = nullptr;
    for (Node *n = nodes ? nodes->first(nc) : nullptr; n; n = nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->tasks ? n->tasks->first(tc) : nullptr; t; t = n->tasks->next(tc)) {
            if (byIndex) {
                UiLink<TaskInstance> *ic = nullptr;
                for (TaskInstance *ti = t->instances ? t->instances->first(ic) : nullptr; ti;
                     ti = t->instances->next(ic))
                    if (ti->index == 0) return primaryNode = 1;
            } else if (t->parallelType == Task::MASTER) {
                return primaryNode = 1;
            }
        }
    }
    return primaryNode = 0;
}

void StartdStep::earlyReport() {
    Startd *d = Startd::theStartd;
    if (d) d->earlyReport();
}

void StartdStep::handle_state_change(int code) {
    switch (code) {
        case Status::READY:
            // A stop that came while a parallel step was still being set up holds its clock.
            if (step_mode == Step::PARALLEL && stopPending) ignoreWallClock();
            if (preemptPending == 1) {
                preemptPending = 0;
                preempt();
            }
            break;
        case Status::SOME_RUNNING:
        case Status::RUNNING:
            change_state(STEP_STATE_RUNNING);
            // Under the gang scheduler the executor takes the step into its slices.
            if (Startd::theStartd && Startd::theStartd->gangExecutor.load() && !geeRecorded) {
                getRef(__PRETTY_FUNCTION__);
                Gee::newStepThread(this);
            }
            break;
        case Status::COMPLETED:
            change_state(STEP_STATE_VACATE_DONE);
            break;
        case Status::REJECTED:
        case Status::REMOVED:
            change_state(STEP_STATE_KILLING);
            break;
        case Status::VACATED:
            change_state(STEP_STATE_VACATING);
            break;
        case Status::PREEMPTED:
            if (Startd::theStartd) Startd::theStartd->starterTable.post(StarterTable::POST_UPDATE);
            break;
        default:
            break;
    }
    earlyReport();
}

// ----- filling and starting -----

int StartdStep::initialize() {
    Startd *d = Startd::theStartd;
    StepVars *v = stepVars();
    stepClass = v ? v->class_name : string();
    Credential *c = job() ? job()->credential : nullptr;
    if (c) {
        ownerUid = c->uid;
        ownerName = c->uname;
    }
    initiatorCount = 0;
    UiLink<Node> *nc = nullptr;
    for (Node *n = nodes ? nodes->first(nc) : nullptr; n; n = nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->tasks ? n->tasks->first(tc) : nullptr; t; t = n->tasks->next(tc)) {
            // The master runs beside the tasks and holds no starter of its own.
            if (t->isMaster()) continue;
            UiLink<TaskInstance> *ic = nullptr;
            for (TaskInstance *ti = t->instances ? t->instances->first(ic) : nullptr; ti;
                 ti = t->instances->next(ic))
                if (d && d->machine() && ti->machine_name == d->machine()->name()) initiatorCount++;
        }
    }
    if (initiatorCount == 0) initiatorCount = 1;
    // The limit is per task: this node's share is it times the tasks here. The measured times
    // are the ones scaled by the machine's speed.
    ZvLimit *l = v ? v->limit(ZvLimit::TASK_CPU) : nullptr;
    taskCpuHardLimit = l ? limitsFactor(l->hard, initiatorCount) : -1;
    taskCpuSoftLimit = l ? limitsFactor(l->soft, initiatorCount) : -1;
    string exec = d ? d->executeDir() : string();
    if (!dispatchUsage) {
        dispatchUsage = DispatchUsage::allocate();
        int n = dispatchUsage->get_ref(nullptr);
        dprintfc(D_LOCKING, "%s: DispatchUsage reference count incremented to %d\n", __PRETTY_FUNCTION__, n);
        dispatchUsage->usageFile(new UsageFile(id(), exec, dispatchUsage));
    }
    if (!statusFile) {
        statusFile = new StatusFile(id(), exec);
        statusFile->owner(ownerName);
    }
    string me = d && d->machine() ? d->machine()->name() : ZvConfig::localHostName();
    status = getStatus(me);
    if (status) {
        relinkStatus();
        return 0;
    }
    UiLink<Status> *cur = nullptr;
    ZvMachine *first = getFirstMachine(cur);
    if (first)
        dprintfc(
            D_ALWAYS,
            "%s:Initialize failed to retrieve machine status for step %s, machine %s. Wrong machine \"%s\" "
            "was found in the job.\n",
            __PRETTY_FUNCTION__, id().c_str(), me.c_str(), first->name().c_str());
    else
        dprintfc(
            D_ALWAYS,
            "%s:Initialize failed to retrieve machine status for step %s, machine %s. No machine found in "
            "the job.\n",
            __PRETTY_FUNCTION__, id().c_str(), me.c_str());
    return 1;
}

void StartdStep::relinkStatus() {
    if (!status) return;
    status->statusFile(statusFile);
    if (dispatchUsage && status->dispatchUsage != dispatchUsage) {
        if (status->dispatchUsage) status->dispatchUsage->rel_ref(nullptr);
        dispatchUsage->get_ref(nullptr);
        status->dispatchUsage = dispatchUsage;
    }
}

int StartdStep::accept_start_job_request() {
    Startd *d = Startd::theStartd;
    StarterTable &table = d->starterTable;
    // A run that ended here: while its end is still owed to the job queue daemon (its record is
    // kept) a resend of the order whose answer was lost is ignored as before; once the daemon has
    // the end, no order of its own names the run again, and one that does is refused.
    if (table.endedRun(id(), dispatch_time) && !alreadyTerminated()) {
        dprintfc(D_ALWAYS,
                 "Step %s (dispatched at %s) has already ended on this node; its start order is refused.\n",
                 id().c_str(), timeText(dispatch_time).c_str());
        return 0;
    }
    std::lock_guard<ControlMutex> g(table.tableMutex());
    // The record and the pending state are made with the file, in its one durable write before
    // the answer.
    StatusFile::Hold batch(statusFile);
    bool unsaved = saveToFile() == 2 || status->state(Status::PENDING) == 2;
    int made = statusFile->create();
    if (made == 1) {
        int result = -1;
        dprintfc(D_ALWAYS, "Step %s (dispatched at %s) is already active on this node.\n", id().c_str(),
                 timeText(dispatch_time).c_str());
        StartdStep *old = table.findLocked(id());
        int oldDispatch = 0;
        bool known = false;
        if (old) {
            oldDispatch = old->dispatch_time;
            known = true;
        } else {
            dprintfc(D_ALWAYS,
                     "Unable to find already active step %s in starter table, attempting to reconstruct from "
                     "status file.\n",
                     id().c_str());
            StartdStep *tmp = new StartdStep(0);
            if (tmp->reconstruct(statusFile->path(), d->executeDir()) == 1) {
                oldDispatch = tmp->dispatch_time;
                known = true;
            }
            tmp->detachFiles();
            if (tmp->job())
                tmp->relRef(__PRETTY_FUNCTION__);
            else
                delete tmp;
        }
        if (known) {
            dprintfc(D_ALWAYS, "Already active step %s was dispatched at %s.\n", id().c_str(),
                     timeText(oldDispatch).c_str());
            if (oldDispatch == dispatch_time) {
                dprintfc(D_ALWAYS,
                         "Dispatch times for new request and already active step match, start order is "
                         "ignored.\n");
                result = 2;
            } else {
                dprintfc(
                    D_ALWAYS,
                    "Dispatch times for new request and already active step DO NOT match, start order is "
                    "rejected.\n");
            }
        }
        // The files are the other dispatch's: this record lets go of them without removing them.
        // The hold goes first (the create dropped its saves, so it writes nothing): it names the
        // object the detach frees.
        batch.release();
        detachFiles();
        return result;
    }
    if (made == 2) {
        batch.release();
        delete_files();
        d->handleIOerror("accept_start_job_request");
        return 0;
    }
    if (batch.release() != StatusFile::OK) unsaved = true;
    if (unsaved) {
        delete_files();
        d->handleIOerror("accept_start_job_request");
        return 0;
    }
    if (alreadyTerminated()) {
        dprintfc(D_ALWAYS,
                 "Step %s (dispatched at %s) has already terminated on this node, start order is ignored.\n",
                 id().c_str(), timeText(dispatch_time).c_str());
        delete_files();
        return 2;
    }
    d->delete_status_files(id());
    return 1;
}

int StartdStep::start_job(bool &prestarted) {
    Startd *d = Startd::theStartd;
    StarterTable &table = d->starterTable;
    StarterProcess *p = table.getAvailableStarterProcess();
    prestarted = p != nullptr;
    if (!p) {
        p = new StarterProcess();
        StepVars *v = stepVars();
        p->checkpointEnv = v && v->checkpoint == 2 ? 0 : 1;
    }
    dprintfc(D_FULLDEBUG, "Step %s: Got the Zelva_starter\n", id().c_str());
    int pid = prestarted ? p->assignJobStep(id()) : p->exec_starter(id());
    if (!prestarted && pid < 1) delete p;
    // Refused during a shutdown: off both lists now, so nothing else would end it.
    if (prestarted && pid < 1) p->kill(SIGTERM);
    starterPid = pid;
    if (starterPid < 1) return 0;
    starterChild = 1;
    dprintfc(D_ALWAYS, "JOB_START: Step %s: Starting. Starter process id = %d\n", id().c_str(),
             starterPid.load());
    monitorWallClock();
    stepFlags = STEP_FLAG_STARTER_EXECED;
    change_state(STEP_STATE_STARTING);
    // No workload manager classes on this platform: the answer does not matter.
    createRGMClass(starterPid);
    startTime = now();
    if (dispatchUsage) startTime = dispatchUsage->update_usage(1, "started", nullptr, nullptr);
    if (startTime <= 0) startTime = now();
    // The usage so far is kept beside the status file, for a restarted daemon.
    if (dispatchUsage && dispatchUsage->usageFile()) dispatchUsage->usageFile()->fileWrite();
    int result = starterPid;
    // The starter's pid and the start time go to the status file in one write.
    StatusFile::Hold batch(statusFile);
    bool unsaved = !statusFile || statusFile->save(StatusFile::STARTER_PID, starterPid) != 0 ||
                   (masterTask() && status && status->startTime(startTime) != 0);
    if (batch.release() != StatusFile::OK) unsaved = true;
    if (unsaved) {
        dprintfc(D_ALWAYS, "JOB_START: %s can't to write status file, errno = %d\n", id().c_str(), errno);
        kill_starter(SIGKILL);
        d->handleIOerror("start_job");
        result = 0;
    }
    if (prestarted) {
        // A prestarted starter does not know its step: it is handed over.
        MachineQueue *q = unixStreamQueue();
        if (q) q->enQueue(new JobStepOutboundTransaction(this), d->machine());
    }
    return result;
}

// Adapter windows, gang checkpoints and workload manager classes do not exist on this platform.
int StartdStep::check_adapter_windows() { return -1; }

int StartdStep::can_checkpoint_with_gang(int) { return -1; }

void StartdStep::checkpoint_done_with_gang() {}

int StartdStep::createRGMClass(int) { return -1; }

int StartdStep::deleteRGMClass() { return -1; }

const string &StartdStep::starterUnixPath() {
    if (starterUnixPath_.empty()) {
        Startd *d = Startd::theStartd;
        starterUnixPath_ =
            string::format("%s/.%d_startd_sun", d ? d->commDirectory().c_str() : ".", starterPid.load());
    }
    return starterUnixPath_;
}

int StartdStep::contact_starter() {
    Startd *d = Startd::theStartd;
    string path = string::format("%s/.%d_pos_sun", d ? d->commDirectory().c_str() : ".", starterPid.load());
    struct sockaddr_un sa {};
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && path.length() < static_cast<int>(sizeof sa.sun_path)) {
        sa.sun_family = AF_UNIX;
        memcpy(sa.sun_path, path.c_str(), static_cast<size_t>(path.length()) + 1);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0) return fd;
    }
    int e = errno;
    dprintfc(D_ALWAYS, "STARTD_INIT: Job %s can't contact starter, errno = %d.\n", id().c_str(), e);
    if (fd >= 0) close(fd);
    errno = e;
    return -1;
}

void StartdStep::pass_open_socket(ZvStream &stream, int command) {
    // The listener closes its own copy when the transaction returns; the starter gets another.
    int fd = stream.get_fd();
    if (fd < 0) return;
    int off = 0;
    ioctl(fd, FIONBIO, &off);
    int starter = contact_starter();
    if (starter < 0) {
        dprintfc(D_ALWAYS, "PASS_OPEN_SOCKET: Job %s Cannot contact starter. errno = %d\n", id().c_str(),
                 errno);
        return;
    }
    int word = command;
    if (write(starter, &word, sizeof word) != static_cast<ssize_t>(sizeof word)) {
        dprintfc(D_ALWAYS, "PASS_OPEN_SOCKET: Job %s Cannot send command to starter. errno = %d\n",
                 id().c_str(), errno);
        close(starter);
        return;
    }
    char data[2] = {0, 0};
    struct iovec iov = {data, sizeof data};
    union {
        struct cmsghdr align;
        char buf[CMSG_SPACE(sizeof(int))];
    } control{};
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    if (sendmsg(starter, &msg, MSG_NOSIGNAL) != 2)
        dprintfc(D_ALWAYS, "PASS_OPEN_SOCKET Job %s Cannot pass fd to starter. errno = %d\n", id().c_str(),
                 errno);
    close(starter);
}

MachineQueue *StartdStep::unixStreamQueue() {
    if (!starterQueue)
        starterQueue = new MachineQueue(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, starterUnixPath(), 0);
    return starterQueue;
}

// ----- status -----

void StartdStep::receive_status() {
    if (isTerminated()) {
        writeLock(__PRETTY_FUNCTION__);
        if (status) {
            copyRusage(stepRusage, status->task_rusage);
            copyRusage(starterRusage, status->starter_rusage);
        }
        unlock(__PRETTY_FUNCTION__);
        step_dies();
        return;
    }
    dprintfc(D_FULLDEBUG, "receive_status: process status\n");
    processStatus();
    writeLock(__PRETTY_FUNCTION__);
    handle_state_change(status ? status->state_code : 0);
    unlock(__PRETTY_FUNCTION__);
}

void StartdStep::processStatus() {
    if (status && status->old_state == Status::RUNNING && status->state_code == Status::READY) {
        dprintfc(D_ALWAYS,
                 "JOB_STATUS: Job %s had status->old_state = RUNNING so not sending to schedd at %s.\n",
                 id().c_str(), job() ? job()->schedd_host.c_str() : "");
        return;
    }
    processStatusAlways();
}

void StartdStep::processStatusAlways() {
    Startd *d = Startd::theStartd;
    string sid = id();
    dprintfc(D_ALWAYS, "JOB_STATUS: Job %s Status = %s\n", sid.c_str(),
             status ? status->stateName() : "NONE");
    string scheddHost = job() ? job()->schedd_host : string();
    string destName = purgePort < 0 ? scheddHost : purgeHost;
    ZvMachine *dest = destName.empty() ? nullptr : Machine::find_machine(destName.c_str());
    if (!dest) {
        dprintfc(D_ALWAYS, "QUEUED_STATUS: Job %s unable locate schedd on %s.\n", sid.c_str(),
                 destName.c_str());
        return;
    }
    bool terminated = isTerminated() != 0;
    bool record = (stepFlags & STEP_FLAG_TERMINATED_RECORD) != 0;
    auto queue = [&](OutboundTransAction *t) {
        if (purgePort < 0)
            dest->queueTransaction("schedd", 0, t, SOCKET_STREAM, 0);
        else
            dest->queueTransaction("Zelva_schedd", purgePort, t, SOCKET_STREAM, 0);
    };
    AcctUpdateCommand *acct = nullptr;
    if (terminated && purgePort < 0 && !record) {
        Status *a = nullptr;
        if (status) {
            a = Status::allocate();
            a->machine_name = status->machine_name;
            a->state_code = status->state_code;
            if (status->dispatchUsage) {
                a->dispatchUsage = status->dispatchUsage->dup();
                if (a->dispatchUsage) a->dispatchUsage->get_ref(nullptr);
            }
        } else {
            dprintfc(D_ALWAYS, "ACCT_UPDATE: Step %s cannot find status object for %s.\n", sid.c_str(),
                     d && d->machine() ? d->machine()->name().c_str() : "");
        }
        acct = new AcctUpdateCommand(sid, a);
    }
    dprintfc(D_ALWAYS, "QUEUED_STATUS: Step %s queueing status to schedd at %s\n", sid.c_str(),
             scheddHost.c_str());
    Status *copy = nullptr;
    if (status) {
        copy = Status::allocate();
        copy->update(*status);
        copy->machine_name = status->machine_name;
        copy->state_code = status->state_code;
        copy->old_state = status->old_state;
        if (status->state_code == Status::READY && state == STEP_STATE_RUNNING)
            copy->state_code = Status::RUNNING;
    } else {
        dprintfc(D_ALWAYS, "JOB_CLEAN: Step %s cannot find status object for %s.\n", sid.c_str(),
                 d && d->machine() ? d->machine()->name().c_str() : "");
    }
    SendStatusOutboundTransaction *t = new SendStatusOutboundTransaction(sid, dispatch_time, copy, purgePort);
    // The accounting goes first: the job queue daemon takes the final status as the step's end.
    if (acct) queue(acct);
    if (!record && terminated && d) d->starterTable.noteEndedRun(sid, dispatch_time);
    if (!record && terminated && d) d->starterTable.removeEntry(this);
    if (!record && terminated && d) unloadSwitchTables(this, "void StartdStep::processStatusAlways()");
    if (!record && terminated) startdcrash::at("final_status_queued");
    queue(t);
    if (terminated && !record && d) d->starterTable.decrShutdownActiveCount(this);
}

void StartdStep::step_dies() {
    writeLock(__PRETTY_FUNCTION__);
    // An ended step reports no limit.
    if (wallClockArmed_) WallClockWatch::node().cancel(id());
    if (dispatchUsage) {
        string name;
        DispatchUsage::eventNameForStatus(status ? status->state_code : 0, name);
        dispatchUsage->last_acct_event = name;
        // The highest of what the passes measured, what a limit saved and what the starter reported.
        set_best_usage();
        if (status) dispatchUsage->update_usage(status->state_code, name.c_str(), nullptr, nullptr);
        if (dispatchUsage->usageFile()) dispatchUsage->usageFile()->fileWrite();
    }
    unlock(__PRETTY_FUNCTION__);
    processStatus();
}

void StartdStep::finish() {
    cleanup_dir(-1);
    // The step leaves the node: its container with it. A starter removes its own at its end; one
    // killed with no recovery after it (its step was being killed, or the recoveries gave up)
    // left it, and what still runs there, to this.
    StepContainer c;
    if (container(c) && access(c.dir().c_str(), F_OK) == 0) {
        std::vector<pid_t> left = c.empty(5000);
        if (left.empty() && c.remove())
            dprintfc(D_ALWAYS, "Removed the step container %s of step %s, which has left the node.\n",
                     c.dir().c_str(), id().c_str());
        else
            dprintfc(D_ALWAYS, "The step container %s of step %s cannot be removed (%d process(es) left).\n",
                     c.dir().c_str(), id().c_str(), static_cast<int>(left.size()));
    }
    move_files();
}

void StartdStep::starterGone(int pid) {
    statusLockP(__PRETTY_FUNCTION__);
    // The pass saw pid dead without the status lock: by now the step may have been reaped and
    // have a recovery starter of this daemon's own, which its reaper speaks for.
    if (starterChild || starterPid != pid || pid < 2 || ::kill(pid, 0) == 0 || errno != ESRCH) {
        statusLockV(__PRETTY_FUNCTION__);
        return;
    }
    dprintfc(D_ALWAYS, "Starter %d of step %s is no longer running.\n", starterPid.load(), id().c_str());
    reap(0, false);
    statusLockV(__PRETTY_FUNCTION__);
}

void StartdStep::reaper(int st) { reap(st, true); }

namespace {
// Recovery starters a step gets from one daemon before a recovery that keeps failing is given up.
constexpr int kRecoveryStarts = 3;
}  // namespace

void StartdStep::reap(int st, bool known) {
    statusLockP(__PRETTY_FUNCTION__);
    // The step stays a child until a recovery starter replaces the reaped one: the periodic pass
    // takes a step with a dead pid that is no child for a vanished starter and would end it.
    int reaped = starterPid;
    // A step that ended before its starter did had its files finished without the starter's log.
    bool ended = isTerminated();
    if (known && WIFSIGNALED(st)) {
        dprintfc(D_ALWAYS, "Starter %d died on signal %d\n", starterPid.load(), st & 0x7f);
        dprintfc(D_ALWAYS, "Starter %d core file generated, coredump status = %d\n", starterPid.load(),
                 st & 0x80);
    } else if (known) {
        dprintfc(D_ALWAYS, "Starter %d exited with status %d\n", starterPid.load(), (st >> 8) & 0xff);
    }
    Startd *d = Startd::theStartd;
    if (!isTerminated()) adoptTask();
    if (!isTerminated()) {
        bool killed = state == STEP_STATE_KILLING && (stepFlags & STEP_FLAG_KILL_SENT);
        // Vacated before its starter held its job (nothing of it ran), or its session ended past
        // the vacate's bound: a recovery starter has nothing to find, and the step ends vacated.
        bool vacated = state == STEP_STATE_VACATING && (stepFlags & STEP_FLAG_KILL_SENT) &&
                       (forced || !(stepFlags & STEP_FLAG_STEP_SENT));
        if (killed || vacated) {
            // A step reaped while being killed has ended: a recovery starter would report it vacated
            // and its tasks would survive.
            writeLock(__PRETTY_FUNCTION__);
            starterChild = 0;
            if (status && killed) {
                status->state(Status::REMOVED);
                status->setMessage("Starter terminated abnormally without reporting status.",
                                   Status::MSG_ERROR);
            } else if (status) {
                status->state(Status::VACATED);
                status->setMessage((stepFlags & STEP_FLAG_STEP_SENT)
                                       ? "The starter did not carry out the vacate order within its bound."
                                       : "The step was vacated before its starter held its job.",
                                   Status::MSG_INFO);
            }
            unlock(__PRETTY_FUNCTION__);
            step_dies();
        } else if ((stepFlags & STEP_FLAG_RECOVERY) && recoveryStarts < kRecoveryStarts &&
                   !(d && d->shuttingDown)) {
            // A recovery starter that died before its report leaves the status file with what it
            // found there (the task's end, a final state): the next one reads it again. Taken as
            // vacated, a step whose task ran to its end would run again.
            dprintfc(D_ALWAYS, "JOB_RECOVERY: Step %s: the recovery starter %d ended without a report.\n",
                     id().c_str(), reaped);
            // Its spawn counted it among the starters a shutdown waits for; the next one counts again.
            if (d) d->starterTable.decrShutdownActiveCount(this);
            writeLock(__PRETTY_FUNCTION__);
            recover_starter();
            unlock(__PRETTY_FUNCTION__);
        } else if (stepFlags & STEP_FLAG_RECOVERY) {
            writeLock(__PRETTY_FUNCTION__);
            starterChild = 0;
            if (!statusFile || statusFile->restore(StatusFile::STEP_RUSAGE, stepRusage) != 0)
                stepRusage->reset();
            if (!statusFile || statusFile->restore(StatusFile::STARTER_RUSAGE, starterRusage) != 0)
                copyRusage(starterRusage, dispatchUsage ? dispatchUsage->starter_usage : nullptr);
            validateStatus();
            unlock(__PRETTY_FUNCTION__);
            step_dies();
        } else {
            if (d) d->starterTable.decrShutdownActiveCount(this);
            writeLock(__PRETTY_FUNCTION__);
            if (d && d->shuttingDown)
                dprintfc(D_ALWAYS, "Step %s keeps its status file for the next start: the daemon ends\n",
                         id().c_str());
            else
                recover_starter();
            unlock(__PRETTY_FUNCTION__);
        }
    }
    if (starterPid == reaped) starterChild = 0;
    if (ended && starterPid > 0 && d) d->clean_starter_log(starterPid);
    statusLockV(__PRETTY_FUNCTION__);
}

void StartdStep::adoptTask() {
    int group = 0;
    if (!statusFile || statusFile->restore(StatusFile::TASK_GROUP, group) != 0 || group <= 1) return;
    // A starter of ours with that number is no task of the step.
    for (pid_t p : Process::childPids())
        if (p == group) return;
    siginfo_t si;
    memset(&si, 0, sizeof si);
    if (waitid(P_PID, static_cast<id_t>(group), &si, WEXITED | WNOHANG | WNOWAIT) != 0) {
        // Taken in elsewhere (the daemon that started the starter died before it): its zombie
        // still tells how it ended.
        int ws = 0, owner = -1;
        uid_t uid = 0;
        if (errno != ECHILD || statusFile->restore(StatusFile::OWNER_UID, owner) != 0 || owner <= 0 ||
            !Process::zombieExit(group, ws, &uid) || uid != static_cast<uid_t>(owner) || !WIFEXITED(ws))
            return;
        if (statusFile->save(StatusFile::TASK_EXIT, ws) == 0)
            dprintfc(D_ALWAYS, "Step %s: task %d ended after its starter, wait status %d.\n", id().c_str(),
                     group, ws);
        return;
    }
    if (si.si_pid != group) {
        // Still running: the recovery starter ends it, and the reaping of adopted children takes it.
        dprintfc(D_ALWAYS, "Step %s: task %d outlived its starter.\n", id().c_str(), group);
        return;
    }
    // Only an exit is the run's own end; a task ended by a signal was being stopped.
    int ws = (si.si_status & 0xff) << 8;
    if (si.si_code != CLD_EXITED) {
        while (waitpid(group, nullptr, WNOHANG) < 0 && errno == EINTR) {
        }
        dprintfc(D_ALWAYS, "Step %s: task %d ended by signal %d after its starter.\n", id().c_str(), group,
                 si.si_status);
        return;
    }
    // Kept before the task is let go: a kill from here on finds the end in the file.
    if (statusFile->save(StatusFile::TASK_EXIT, ws) != 0) {
        dprintfc(D_ALWAYS, "Step %s: the end of task %d cannot be kept, errno = %d.\n", id().c_str(), group,
                 errno);
        return;
    }
    while (waitpid(group, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
    dprintfc(D_ALWAYS, "Step %s: task %d ended after its starter, wait status %d.\n", id().c_str(), group,
             ws);
}

void StartdStep::validateStatus() {
    if (!status) return;
    int c = status->state_code;
    int to = c == Status::PENDING || c == Status::READY          ? Status::REJECTED
             : c == Status::SOME_RUNNING || c == Status::RUNNING ? Status::VACATED
                                                                 : c;
    if (to == c) return;
    status->state(to);
    status->setMessage("Starter terminated abnormally without reporting status.", Status::MSG_ERROR);
}

void StartdStep::rejectJob(int reason, const string &text) {
    statusLockP(__PRETTY_FUNCTION__);
    doRejectJob(reason, text);
    statusLockV(__PRETTY_FUNCTION__);
}

// The caller holds the status lock and not the write lock: the report takes the starter table's
// lock, which comes before a step's write lock.
void StartdStep::doRejectJob(int reason, const string &) {
    string msg = rejectMessage(reason);
    if (reason == 16 || reason == 17 || reason == 20) {
        // The release goes in as text: the message is not used as a format.
        std::string m = msg.c_str();
        size_t at = m.find("%s");
        if (at != std::string::npos) m.replace(at, 2, zv_release());
        msg = m.c_str();
    }
    writeLock(__PRETTY_FUNCTION__);
    if (!isTerminated() && status) {
        status->state(Status::REJECTED);
        if (!msg.empty()) status->setMessage(msg, Status::MSG_ERROR);
    }
    unlock(__PRETTY_FUNCTION__);
    if (msg.empty())
        dprintfc(D_ALWAYS, "Job step %s is being rejected.\n", id().c_str());
    else
        dprintfc(D_ALWAYS, "Job step %s is being rejected for the following reason:\n%s\n", id().c_str(),
                 msg.c_str());
    processStatus();
    earlyReport();
}

int StartdStep::alreadyTerminated() {
    Startd *d = Startd::theStartd;
    string path = (d ? d->terminatedDir : string()) + "/" + StatusFile::PREFIX + "." + id();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    StatusFile f(path);
    int t = 0;
    return f.restore(StatusFile::DISPATCH_TIME, t) == 0 && t == dispatch_time ? 1 : 0;
}
