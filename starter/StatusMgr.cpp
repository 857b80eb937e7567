/*
 * Keeps this node's record of the step and the states of its task instances, and sends changes to
 * the execute-node daemon. Starts and ends of tasks, prologs and epilogs come in as calls that
 * update the record, the usage totals and the owner's message. Ordinary step changes go through
 * changeStepState, which diverts them into preempt_saved_state_ while the step is preempted, so
 * callers look at state() again before sending. The flags for pending epilogs, accounting and the
 * resource set are also saved in the status file, when there is one, and restore() reads them
 * back.
 */
#include "starter/StatusMgr.h"

#include <sys/resource.h>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/core/ContextAttrAccess.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/ZvLimit.h"
#include "starter/Environment.h"
#include "starter/JobMgr.h"
#include "starter/Starter.h"
#include "starter/StarterCrashPoint.h"
#include "starter/StarterMsg.h"
#include "starter/StarterProcess.h"
#include "starter/trans/StarterStatusOutboundTransaction.h"
#include "stepfile/StatusFile.h"

namespace {

// Calls f for each task instance of every node in the step, in list order. A step without a node
// list is left alone, so counts made by callers then stay 0.
template <class F>
void eachInstance(Step *step, F f) {
    if (!step->nodes) return;
    UiLink<Node> *nc = nullptr;
    for (Node *n = step->nodes->first(nc); n; n = step->nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->getFirstTask(tc); t; t = n->tasks->next(tc)) {
            UiLink<TaskInstance> *ic = nullptr;
            for (TaskInstance *ti = t->instances->first(ic); ti; ti = t->instances->next(ic)) f(ti);
        }
    }
}

// These three split a raw wait status: 0x008b gives signal 11 with a core and code 0, while 0x0300
// gives signal 0 and exit code 3.
int sigOf(int ws) { return ws & 0x7f; }
int coreOf(int ws) { return (ws & 0x80) ? 1 : 0; }
int codeOf(int ws) { return (ws >> 8) & 0xff; }

// Takes a pointer to member so that prologs and epilogs share one lookup; the name is empty when
// there is no local machine configuration.
string configured(string ZvMachineConfig::*program) {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    return mc ? mc->*program : string();
}

// Any code from ENDED upward counts as ended, so this depends on the order of the TaskInstance
// codes.
bool taskTerminated(TaskInstance *ti) { return ti->state_code >= TaskInstance::ENDED; }

}  // namespace

// Finds this machine's record in the step, or appends a new one, and caches the pointer. Later
// calls do no lookup, so the record must stay in place as long as this manager uses it.
Status *StatusMgr::statusRec() {
    if (status_) return status_;
    ZvMachineConfig *mc = ZvConfig::localMachine();
    string host = mc ? mc->name : string();
    status_ = step_->getStatus(host);
    if (!status_) {
        status_ = Status::allocate();
        status_->machine_name = host;
        step_->machines->append(status_);
    }
    return status_;
}

// The file is attached before the first state change. A state other than idle that the record
// already holds is kept, but every task instance goes back to INITIAL.
void StatusMgr::stepInitialization() {
    statusRec()->statusFile(file_);
    // A step handed over before any state of this node was recorded is pending here.
    if (statusRec()->state_code == Status::IDLE) changeStepState(Status::PENDING);
    eachInstance(step_, [](TaskInstance *ti) { ti->state_code = TaskInstance::INITIAL; });
}

// The transaction is handed over to the starter, which owns it from then on. Returns 1 when there
// is no starter or the delivery failed for good.
int StatusMgr::sendStatusStartd() {
    if (!Starter::theStarter) return 1;
    return Starter::theStarter->enqueueToStartd(
        new StarterStatusOutboundTransaction(step_, statusRec()->stateName(), terminated()));
}

int StatusMgr::state() { return statusRec()->state_code; }

bool StatusMgr::terminated() { return statusRec()->isTerminated(); }

// An empty message is ignored and leaves the earlier one standing; taskEndMessage uses this for
// quiet ends.
void StatusMgr::setMessage(const string &m, int level) {
    if (!m.empty()) statusRec()->setMessage(m, level);
}

// While the step is preempted the record stays PREEMPTED and only the state to return to is
// replaced. Otherwise the node's record and the step's own code are set together and must stay
// equal.
void StatusMgr::changeStepState(int code) {
    Status *s = statusRec();
    if (s->state_code == Status::PREEMPTED) {
        dprintfc(D_STARTER, "%s Step is in preempted state. Previous status changed from %s to %s.\n",
                 Starter::step_id, Status::stateName(preempt_saved_state_), Status::stateName(code));
        preempt_saved_state_ = code;
        return;
    }
    dprintfc(D_STARTER, "%s Step status changed from %s to %s.\n", Starter::step_id,
             Status::stateName(s->state_code), Status::stateName(code));
    s->state(code);
    step_->state_code = code;
}

// A change to one member of a group is applied to all of them. With three grouped instances
// running, ENDED for one ends all three and clears their flags, so that later changes are made
// singly again.
void StatusMgr::changeTaskState(TaskInstance *ti, int code) {
    auto one = [this, code](TaskInstance *t) {
        dprintfc(D_STARTER, "%s Task status changed from %s to %s (task id = %d).\n", Starter::step_id,
                 TaskInstance::stateName(t->state_code), TaskInstance::stateName(code), t->task_id);
        t->state_code = code;
    };
    if (ti->group_flag) {
        // The instances started together change together; any state but running ends the group.
        eachInstance(step_, [&](TaskInstance *t) {
            if (!t->group_flag) return;
            one(t);
            if (code != TaskInstance::RUNNING) t->group_flag = 0;
        });
        return;
    }
    one(ti);
}

// Changing the first member of a group also changes the rest, which then take the branch that only
// logs.
void StatusMgr::setTasksStatus(int code) {
    eachInstance(step_, [&](TaskInstance *ti) {
        if (ti->state_code == code)
            dprintfc(D_STARTER, "%s Task status set to %s (task id = %d).\n", Starter::step_id,
                     TaskInstance::stateName(code), ti->task_id);
        else
            changeTaskState(ti, code);
    });
}

// Maps the step's final state to that of its tasks; COMPLETED, like any state not listed, gives
// plain ENDED.
int StatusMgr::taskCodeFor(int code) {
    switch (code) {
        case Status::REMOVED:
            return TaskInstance::ENDED_REMOVED;
        case Status::REJECTED:
            return TaskInstance::ENDED_REJECTED;
        case Status::VACATED:
            return TaskInstance::ENDED_VACATED;
        case Status::TERMINATED:
            return TaskInstance::ENDED_TERMINATED;
        default:
            return TaskInstance::ENDED;
    }
}

// Ends the step and its tasks without telling the daemon; the report is left to the caller or to
// stepComplete.
void StatusMgr::stepTerminated(int code) {
    changeStepState(code);
    // A terminated step always leaves the preempted state.
    if (state() == Status::PREEMPTED) {
        // On a preempted step the call above only stored code, so it is moved into the record
        // here. Going through changeStepState again would merely store it once more.
        statusRec()->state(preempt_saved_state_);
        step_->state_code = preempt_saved_state_;
    }
    setTasksStatus(taskCodeFor(code));
}

void StatusMgr::stepTerminated(const string &message, int code) {
    stepTerminated(code);
    setMessage(message, Status::MSG_ERROR);
    dprintfc(D_ALWAYS, "%s %s\n", Starter::step_id, message.c_str());
}

// Returns 1 only when the report could not be delivered. A preempted step sends nothing and
// returns 0, with READY kept for later.
int StatusMgr::setupComplete() {
    changeStepState(Status::READY);
    setTasksStatus(TaskInstance::READY);
    if (state() == Status::PREEMPTED) return 0;
    return sendStatusStartd() ? 1 : 0;
}

// One instance in another state is enough for SOME_RUNNING, whether it has not started yet or has
// already ended. A step without instances gives RUNNING.
int StatusMgr::runningState() {
    int next = Status::RUNNING;
    eachInstance(step_, [&](TaskInstance *ti) {
        if (ti->state_code == TaskInstance::RUNNING) return;
        dprintfc(D_FULLDEBUG, "%s Update status: found task with status of %s (task id = %d).\n",
                 Starter::step_id, TaskInstance::stateName(ti->state_code), ti->task_id);
        next = Status::SOME_RUNNING;
    });
    return next;
}

// Counts the start even when ti is null. The daemon is told only if the step's state differs from
// the one before: of two tasks, the first start gives SOME_RUNNING and the second RUNNING, while a
// middle one of three or more sends nothing.
void StatusMgr::taskStarted(TaskInstance *ti) {
    int before = state();
    started_tasks_++;
    dprintfc(D_FULLDEBUG, "%s taskStarted: number of started tasks = %d.\n", Starter::step_id,
             started_tasks_);
    if (ti) changeTaskState(ti, TaskInstance::RUNNING);
    int next = runningState();
    if (next == before) return;
    changeStepState(next);
    if (state() != Status::PREEMPTED) sendStatusStartd();
}

// Marks all READY instances as started in one go and makes them a group. With three READY and one
// ENDED, the count rises by 3 and the step becomes SOME_RUNNING.
void StatusMgr::allTasksStarted() {
    int before = state();
    int other = 0;
    eachInstance(step_, [&](TaskInstance *ti) {
        if (ti->state_code == TaskInstance::READY) {
            started_tasks_++;
            changeTaskState(ti, TaskInstance::RUNNING);
            // Set after the change, since changeTaskState on a flagged instance would walk the
            // whole group for each member.
            ti->group_flag = 1;
        } else if (ti->state_code != TaskInstance::RUNNING) {
            other++;
        }
    });
    dprintfc(D_FULLDEBUG, "%s taskStarted: number of started tasks = %d.\n", Starter::step_id,
             started_tasks_);
    if (started_tasks_ == 0) return;
    int next = other ? Status::SOME_RUNNING : Status::RUNNING;
    if (next == before) return;
    changeStepState(next);
    if (state() != Status::PREEMPTED) sendStatusStartd();
}

// Puts instances that ended normally back to READY; those that were removed, rejected, vacated or
// terminated keep their codes. Returns 1 when the step has ended or the report failed, otherwise
// 0.
int StatusMgr::readyTasks() {
    int before = state();
    int n = 0, running = 0, ready = 0;
    eachInstance(step_, [&](TaskInstance *ti) {
        n++;
        if (ti->state_code == TaskInstance::RUNNING) running++;
        if (ti->state_code == TaskInstance::READY) ready++;
        if (ti->state_code == TaskInstance::ENDED) {
            dprintfc(D_STARTER, "%s Task status changed from %s to %s (task id = %d).\n", Starter::step_id,
                     TaskInstance::stateName(ti->state_code), TaskInstance::stateName(TaskInstance::READY),
                     ti->task_id);
            changeTaskState(ti, TaskInstance::READY);
            ready++;
        }
    });
    if (terminated()) return 1;
    // With four instances, 4 running gives RUNNING, 4 ready gives READY, and 2 of each gives
    // SOME_RUNNING.
    int next = running == n ? Status::RUNNING : ready == n ? Status::READY : Status::SOME_RUNNING;
    if (next == before) return 0;
    changeStepState(next);
    if (state() == Status::PREEMPTED) return 0;
    return sendStatusStartd();
}

void StatusMgr::masterRunning(TaskInstance *ti) {
    taskStarted(ti);
    // A step with a tracker program gets its mail from the tracker.
    if (!step_->tracker.empty()) return;
    StepVars *sv = static_cast<JobStep *>(step_)->stepVars();
    // Without step variables the default is mail at completion, so no startup mail goes out.
    int n = sv ? sv->notification : StepVars::NOTIFY_COMPLETE;
    if (n == StepVars::NOTIFY_ALWAYS || n == StepVars::NOTIFY_START ||
        (n == StepVars::NOTIFY_ERROR && credentials_failed_))
        mgr_->sendStartupMail();
}

// Adds the child's usage to the node's running total, creating the total at the first child.
// Prologs, tasks and epilogs all add to the same total.
void StatusMgr::accumRusage(StarterProcess *p) {
    if (!p) return;
    Status *s = statusRec();
    if (!s->task_rusage) zvattr::hold(s->task_rusage, Rusage::allocate());
    Rusage *r = Rusage::allocate();
    // The temporary record gets a reference of its own, which rel_ref gives back once the figures
    // have been added.
    r->get_ref(nullptr);
    r->set(p->usage());
    s->task_rusage->accumulate(*r);
    r->rel_ref(nullptr);
}

// Records the exit status and usage first, so that they are kept even when the step was ended
// before its main task exited. The new state is not sent from here.
void StatusMgr::masterTaskCompleted(StarterProcess *p) {
    int before = state();
    started_tasks_--;
    Status *s = statusRec();
    int ws = p->waitStatus();
    s->exitStatus = ws;
    accumRusage(p);
    dprintfc(D_ALWAYS, "%s Task exited, termsig = %d, coredump = %d, retcode = %d\n", Starter::step_id,
             sigOf(ws), coreOf(ws), codeOf(ws));
    TaskInstance *ti = p->instance;
    // An instance already ended, for example by stepTerminated, keeps its code, and neither the
    // message nor the step's state is touched.
    if (ti && taskTerminated(ti)) return;
    int task_code = TaskInstance::ENDED;
    int next = Status::COMPLETED;
    if (taskEndMessage(p, ws, false)) {
        task_code = TaskInstance::ENDED_REMOVED;
        next = Status::REMOVED;
    }
    if (ti) ti->state_code = task_code;
    if (!terminated() && next != before) changeStepState(next);
}

// Sets the owner's message according to how the program ended. True means the task counts as
// removed, which happens only for SIGXCPU after softLimitExceeded noted a signal to the step's
// processes. With quiet set, exit code 0 gives no message; other codes still do.
bool StatusMgr::taskEndMessage(StarterProcess *p, int ws, bool quiet) {
    switch (sigOf(ws)) {
        case 0:
            setMessage(
                quiet && !codeOf(ws)
                    ? string()
                    : starterMsg(19, 12,
                                 "%s: The program, %s, exited normally and returned an exit code of %d.\n",
                                 dprintf_command(), p->command_text.c_str(), codeOf(ws)),
                Status::MSG_INFO);
            return false;
        case SIGXCPU:
            // Only the starter's own signal for a step soft limit makes it a removal.
            if (limit_signal_sent_) return true;
            limitMessage("cpu", ZvLimit::CPU);
            return false;
        case SIGXFSZ:
            limitMessage("file", ZvLimit::FILE_SIZE);
            return false;
        // No message is set for these two signals, so one set earlier, such as the reason for
        // ending the step, remains.
        case SIGKILL:
        case SIGUSR1:
            return false;
        default:
            setMessage(starterMsg(19, 13, "%s: The program, %s, terminated with a signal %d.\n",
                                  dprintf_command(), p->command_text.c_str(), sigOf(ws)),
                       Status::MSG_ERROR);
            return false;
    }
}

// Replaces the figures only for the wall clock, whose limits lie in the step variables themselves;
// for other resources both stay as passed in.
void StatusMgr::wallClockFigures(StepVars *sv, int resource, long long &soft, long long &hard) {
    if (!sv || resource != ZvLimit::WALL_CLOCK) return;
    hard = sv->wallClockLimit;
    soft = sv->wallClockSoftLimit;
}

void StatusMgr::limitMessage(const char *word, int res) {
    StepVars *sv = static_cast<JobStep *>(step_)->stepVars();
    ZvLimit *l = sv ? sv->limit(res) : nullptr;
    // A limit that the step does not carry is shown as -1.
    long long soft = l ? l->soft : -1, hard = l ? l->hard : -1;
    wallClockFigures(sv, res, soft, hard);
    setMessage(starterMsg(19, 7, "%s: Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n",
                          dprintf_command(), word, soft, hard),
               Status::MSG_ERROR);
    dprintfc(D_ALWAYS, "%s Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n", Starter::step_id,
             word, soft, hard);
}

// The end of a task that does not decide the step's end: only the instance changes, together with
// its group if it is in one. The usage is added even if the instance had already ended.
void StatusMgr::taskCompleted(StarterProcess *p) {
    started_tasks_--;
    accumRusage(p);
    int ws = p->waitStatus();
    dprintfc(D_ALWAYS, "%s Task exited, termsig = %d, coredump = %d, retcode = %d\n", Starter::step_id,
             sigOf(ws), coreOf(ws), codeOf(ws));
    TaskInstance *ti = p->instance;
    if (!ti || taskTerminated(ti)) return;
    changeTaskState(ti, taskEndMessage(p, ws, true) ? TaskInstance::ENDED_REMOVED : TaskInstance::ENDED);
}

// Takes an exit status from a time when no starter was watching. There is no process object here,
// so no usage is added, and "of the step" stands where the program's name would be.
void StatusMgr::masterTaskEndedUnwatched(int ws) {
    if (terminated()) return;
    statusRec()->exitStatus = ws;
    dprintfc(D_ALWAYS, "%s Task exited while its starter was gone, retcode = %d\n", Starter::step_id,
             codeOf(ws));
    setMessage(starterMsg(19, 12, "%s: The program, %s, exited normally and returned an exit code of %d.\n",
                          dprintf_command(), "of the step", codeOf(ws)),
               Status::MSG_INFO);
    changeStepState(Status::COMPLETED);
    setTasksStatus(TaskInstance::ENDED);
}

// Completes the step without a process to read from, so no exit status, usage or message is
// recorded. An end reached earlier is left as it is.
void StatusMgr::masterTaskCompleted() {
    started_tasks_--;
    if (terminated()) return;
    changeStepState(Status::COMPLETED);
    setTasksStatus(TaskInstance::ENDED);
}

// Returns the state the step should end in and leaves setting it to the caller. A failed prolog
// start is noted as 1, which prologEnded checks when that child exits.
int StatusMgr::processStartupFailed(StarterProcess *p, const string &message) {
    switch (p->kind()) {
        case StarterProcess::PROLOG:
            prolog_state_ = 1;
            return Status::REJECTED;
        case StarterProcess::UE_PROLOG:
            ue_prolog_state_ = 1;
            return Status::REJECTED;
        case StarterProcess::MASTER_TASK:
        case StarterProcess::SLAVE_TASK:
            // A failure with at most one task counted as started rejects the step; with
            // started_tasks_ at 2 or more it is removed instead.
            if (started_tasks_ < 2) {
                if (p->instance) changeTaskState(p->instance, TaskInstance::ENDED_REJECTED);
                return Status::REJECTED;
            }
            if (p->instance) changeTaskState(p->instance, TaskInstance::ENDED_REMOVED);
            return Status::REMOVED;
        // The job itself has already run, so a failed epilog start still gives COMPLETED. The
        // message is set here, unlike in the other cases.
        case StarterProcess::EPILOG:
        case StarterProcess::UE_EPILOG:
            setMessage(message, Status::MSG_ERROR);
            dprintfc(D_ALWAYS, "%s %s\n", Starter::step_id, message.c_str());
            return Status::COMPLETED;
        default:
            return Status::REJECTED;
    }
}

// The epilog is owed from the moment the prolog begins, not from its success; saving the flag lets
// restore() find it.
void StatusMgr::prologProcessingStarted() {
    epilog_pending_ = 1;
    if (file_) file_->save(EPILOG_PENDING, 1);
}

void StatusMgr::uePrologProcessingStarted() {
    ue_epilog_pending_ = 1;
    if (file_) file_->save(UE_EPILOG_PENDING, 1);
}

// Handles the end of either prolog and returns true only if the step may go on: exit code 0, no
// signal, and a step not yet ended. A status of 0x0100 is exit code 1, so the owner gets a message
// and the step is removed.
bool StatusMgr::prologEnded(StarterProcess *p, Environment *env, bool user) {
    // A reference, so the assignment of 2 below reaches the member of the prolog concerned.
    int &state = user ? ue_prolog_state_ : prolog_state_;
    accumRusage(p);
    int ws = p->waitStatus();
    dprintfc(D_ALWAYS, "%s %s exited, termsig = %d, coredump = %d, retcode = %d\n", Starter::step_id,
             user ? "User environment prolog" : "Prolog", sigOf(ws), coreOf(ws), codeOf(ws));
    // The start had failed, so this exit status says nothing about the program and is not stored
    // or passed to the environment.
    if (state == 1) {
        changeStepState(Status::REMOVED);
        return false;
    }
    state = 2;
    (user ? ue_prolog_status_ : prolog_status_) = ws;
    if (env && user)
        env->setUePrologExitStatus(ws, file_);
    else if (env)
        env->setPrologExitStatus(ws, file_);
    // Checked after the status was stored, so the epilogs' environment has it even for a step
    // ended meanwhile.
    if (terminated()) return false;
    string prog = configured(user ? &ZvMachineConfig::user_prolog : &ZvMachineConfig::job_prolog);
    if (sigOf(ws)) {
        setMessage(user ? starterMsg(19, 9, "%s: The prolog program, %s, was terminated by a signal %d.\n",
                                     dprintf_command(), prog.c_str(), sigOf(ws))
                        : starterMsg(19, 9, "%s: The prolog program, %s, terminated with a signal %d.\n",
                                     dprintf_command(), prog.c_str(), sigOf(ws)),
                   Status::MSG_ERROR);
    } else if (codeOf(ws)) {
        setMessage(starterMsg(19, 8, "%s: The prolog program, %s, exited with an exit status of %d.\n",
                              dprintf_command(), prog.c_str(), codeOf(ws)),
                   Status::MSG_ERROR);
    } else {
        return true;
    }
    changeStepState(Status::REMOVED);
    return false;
}

bool StatusMgr::prologComplete(StarterProcess *p, Environment *env) { return prologEnded(p, env, false); }

bool StatusMgr::uePrologComplete(StarterProcess *p, Environment *env) { return prologEnded(p, env, true); }

// Memory and file are changed together; a 0 left unsaved would make restore() report an epilog
// that is no longer pending.
void StatusMgr::runEpilog(int pending) {
    epilog_pending_ = pending;
    if (file_) file_->save(EPILOG_PENDING, pending);
}

void StatusMgr::runUeEpilog(int pending) {
    ue_epilog_pending_ = pending;
    if (file_) file_->save(UE_EPILOG_PENDING, pending);
}

// A failed epilog adds only a message; the step's state and its tasks are not changed. Exit code 0
// leaves the earlier message alone.
void StatusMgr::epilogEnded(StarterProcess *p, const char *label, string ZvMachineConfig::*program) {
    int ws = p->waitStatus();
    dprintfc(D_ALWAYS, "%s %s exited, termsig = %d, coredump = %d, retcode = %d\n", Starter::step_id, label,
             sigOf(ws), coreOf(ws), codeOf(ws));
    accumRusage(p);
    string prog = configured(program);
    if (sigOf(ws))
        setMessage(starterMsg(19, 11, "%s: The epilog program, %s, was terminated by signal %d.\n",
                              dprintf_command(), prog.c_str(), sigOf(ws)),
                   Status::MSG_ERROR);
    else if (codeOf(ws))
        setMessage(starterMsg(19, 10, "%s: The epilog program, %s, exited with an exit status of %d.\n",
                              dprintf_command(), prog.c_str(), codeOf(ws)),
                   Status::MSG_ERROR);
}

// With a null p only the pending flag is cleared.
void StatusMgr::epilogComplete(StarterProcess *p) {
    runEpilog(0);
    if (p) epilogEnded(p, "Epilog", &ZvMachineConfig::job_epilog);
}

void StatusMgr::epilogComplete(const string &message) {
    runEpilog(0);
    setMessage(message, Status::MSG_ERROR);
}

void StatusMgr::ueEpilogComplete(StarterProcess *p) {
    runUeEpilog(0);
    if (p) epilogEnded(p, "User environment epilog", &ZvMachineConfig::user_epilog);
}

// For an epilog that has no exit to look at: the flag is cleared all the same and the caller's
// text tells why.
void StatusMgr::ueEpilogComplete(const string &message) {
    runUeEpilog(0);
    setMessage(message, Status::MSG_ERROR);
}

// Last report of the step: usages go to the file, a preempted state is left, and then the daemon
// is told. The starter's own usage covers itself only, as its children are counted in task_rusage.
int StatusMgr::stepComplete() {
    Status *s = statusRec();
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    if (!s->starter_rusage) zvattr::hold(s->starter_rusage, Rusage::allocate());
    s->starter_rusage->set(ru);
    if (file_) {
        // Both usages reach the file in one write, before the startd is told.
        StatusFile::Hold batch(file_);
        if (s->task_rusage) file_->save(StatusFile::STEP_RUSAGE, s->task_rusage);
        file_->save(StatusFile::STARTER_RUSAGE, s->starter_rusage);
    }
    if (state() == Status::PREEMPTED) {
        // Set directly because changeStepState would only store the state again, and the daemon
        // would be told PREEMPTED as the end.
        s->state(preempt_saved_state_);
        step_->state_code = preempt_saved_state_;
    }
    // Each save is written at once: the end is in the file before the startd is told of it.
    startercrash::at("step_end_saved");
    return sendStatusStartd();
}

int StatusMgr::stepPreempt() {
    if (state() == Status::PREEMPTED) return 0;
    // Must precede the change, which overwrites the state to return to. A second call returns
    // early and so does not save PREEMPTED itself.
    preempt_saved_state_ = state();
    changeStepState(Status::PREEMPTED);
    return sendStatusStartd();
}

int StatusMgr::stepUnpreempt() {
    if (state() != Status::PREEMPTED) return 0;
    statusRec()->state(preempt_saved_state_);
    step_->state_code = preempt_saved_state_;
    // A step that ended while preempted sends nothing here; stepComplete sends its end.
    if (terminated()) return 0;
    return sendStatusStartd();
}

// A repeated call is ignored, as it would replace the remembered state with SUSPENDED and leave
// nothing to resume to. Nothing is sent from here or from stepResumed.
void StatusMgr::stepSuspended() {
    if (state() == Status::SUSPENDED) return;
    statusRec()->suspended_state = state();
    changeStepState(Status::SUSPENDED);
}

void StatusMgr::stepResumed() {
    if (state() != Status::SUSPENDED) return;
    Status *s = statusRec();
    int back = s->suspended_state;
    // Messages gathered up to this point are dropped when the step resumes.
    s->clearMessages();
    s->state(back);
    step_->state_code = back;
    dprintfc(D_STARTER, "%s Step status changed from %s to %s.\n", Starter::step_id,
             Status::stateName(Status::SUSPENDED), Status::stateName(back));
}

// The flag is set only if at least one process was signalled. A later end by SIGXCPU then counts
// as a removal in taskEndMessage instead of a task hitting its own limit.
void StatusMgr::softLimitExceeded(const string &message, int process_count) {
    if (process_count > 0) limit_signal_sent_ = 1;
    setMessage(message, Status::MSG_ERROR);
    dprintfc(D_ALWAYS, "%s %s\n", Starter::step_id, message.c_str());
}

void StatusMgr::tsAcctEnabled() {
    ts_acct_on_ = 1;
    if (file_) file_->save(TS_ACCT_ON, 1);
}

void StatusMgr::tsAcctDisabled() {
    ts_acct_on_ = 0;
    if (file_) file_->save(TS_ACCT_ON, 0);
}

void StatusMgr::tsAcctFailed(const string &message) {
    tsAcctDisabled();
    setMessage(message, Status::MSG_ERROR);
}

// restoreStatus is given no file, so the record must have it beforehand.
void StatusMgr::restoreStatusRecord() {
    Status *s = statusRec();
    s->statusFile(file_);
    s->restoreStatus();
}

// Reads the saved flags back and stops with 1 at the first that cannot be read; those read before
// it keep their restored values.
int StatusMgr::restore() {
    if (!file_) return 1;
    for (auto item :
         {std::make_pair(EPILOG_PENDING, &epilog_pending_),
          std::make_pair(UE_EPILOG_PENDING, &ue_epilog_pending_), std::make_pair(TS_ACCT_ON, &ts_acct_on_),
          std::make_pair(SWITCH_TABLE_ON, &switch_table_on_)}) {
        int v = 0;
        if (file_->restore(item.first, v) != 0) return 1;
        *item.second = v;
    }
    // This node loads no switch table: no window to read back.
    int v = 0;
    if (file_->restore(RSET_ON, v) != 0) return 1;
    rset_on_ = v;
    // The list is needed only while the set is in use; with the flag at 0 an old list in the file
    // is ignored.
    if (rset_on_ && file_->restore(RSET_LIST, rset_list_) != 0) return 1;
    return 0;
}

void StatusMgr::rsetAllocated(const string &list) {
    rset_on_ = 1;
    rset_list_ = list;
    if (!file_) return;
    file_->save(RSET_ON, 1);
    file_->save(RSET_LIST, rset_list_);
}

// Clearing the flag is enough, since restore() reads the list only when it is set.
void StatusMgr::rsetFreed() {
    rset_on_ = 0;
    if (file_) file_->save(RSET_ON, 0);
}

// Picks the saved windows of one key: from (5,2), (7,3), (5,9) as key and window, key 5 gives 2
// and 9. The result is also empty when there is no file or the read fails.
std::vector<int> StatusMgr::adapterWindowList(int key) {
    std::vector<int> out;
    SimpleVector<StatusFile::_adapter_window> all;
    if (!file_ || file_->restore(StatusFile::ADAPTER_WINDOW, all) != 0) return out;
    for (int i = 0; i < all.size(); i++)
        if (all[i].key == key) out.push_back(all[i].window);
    return out;
}

void StatusMgr::switchTableUnloaded() {
    switch_table_on_ = 0;
    if (file_) file_->save(StatusFile::SWITCH_TABLE_ON, 0);
}
