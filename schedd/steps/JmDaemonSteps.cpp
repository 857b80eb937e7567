// The step state machine: status reports and forced reports filed under the step, and the moves
// they lead to (progress, completion, vacate, reject, removal).
#include <ctime>
#include <string>

#include "CMCompletionOutboundTransaction.h"
#include "CMRejectOutboundTransaction.h"
#include "CommitGroup.h"
#include "CompleteJobOutboundTransaction.h"
#include "CrashPoint.h"
#include "InitiateExecOutboundTransaction.h"
#include "JmDaemon.h"
#include "JmJob.h"
#include "JobStartOutboundTransaction.h"
#include "JobStatusOutboundTransaction.h"
#include "JobStepsLock.h"
#include "ResetCMOutboundTransaction.h"
#include "RmStartdFilesOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "StartdRemoveOutboundTransaction.h"
#include "StartdVacateOutboundTransaction.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/MachineUsage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/machine/ZvMachine.h"
#include "store/JobQueue.h"

namespace {

bool active(int code) { return (code >= 1 && code <= 4) || code == 18 || code == 19 || code == 20; }

bool allEndedStates(Job *job) {
    if (!job || job->stepCount() == 0) return false;
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) switch (s->state_code) {
            case Step::STATE_COMPLETED:
            case Step::STATE_REMOVED:
            case Step::STATE_CANCELED:
            case Step::STATE_NOTRUN:
            case Step::STATE_TERMINATED:
            case Step::STATE_SUBMISSION_ERROR:
                break;
            default:
                return false;
        }
    return true;
}

bool restartable(Step *s) {
    JobStep *js = dynamic_cast<JobStep *>(s);
    return js && js->stepVars() && js->stepVars()->restart();
}

}  // namespace

void JmDaemon::initDispatchUsage(ScheddStep *ss, int i) {
    Status *st = ss->statusAt(i);
    if (!st || st->dispatchUsage) return;
    // One record per dispatch, shared by the machine's status (the node's updates land there) and
    // the step's usage on the machine (the totals are summed from there).
    DispatchUsage *d = DispatchUsage::allocate();
    d->get_ref(nullptr);
    st->dispatchUsage = d;
    ss->step()->findMachineUsage(ss->machineName(i))->addDispatchUsage(d);
}

bool JmDaemon::waitsOn(int code) {
    return (code >= 1 && code <= 5) || code == 8 || code == 10 || (code >= 18 && code <= 20);
}

int JmDaemon::storeJobEnd(ScheddStep *ss, const char *fn, bool quiet) {
    Job *job = ss->job();
    ScheddJob *r = ss->jobRecord();
    if (!job_queue_ || shuttingDown() || !job || !r) return -1;
    bool history = false;
    {
        std::lock_guard<std::mutex> hg(history_lock_);
        history = job_history_ != nullptr && jobAccounting();
    }
    bool mark = history && (job->cluster_file_flags & JmJob::HISTORY_PENDING) == 0;
    if (mark) job->cluster_file_flags |= JmJob::HISTORY_PENDING;
    int together = 1;
    int rc = commits_->run([job](JobQueue &q) { return q.update(*job); }, true, &together);
    if (rc < 0) {
        int err = errno;
        if (mark) job->cluster_file_flags &= ~JmJob::HISTORY_PENDING;
        if (!quiet)
            dprintfx(D_ALWAYS, 0, "%s: Step %s cannot be updated in the Job Queue, errno = %d\n", fn,
                     ss->id().c_str(), err);
        errno = err;
        return rc;
    }
    noteStored();
    if (mark) r->historyUnwritten = true;
    // Ends stored in one commit with other changes (removals on several connections at once),
    // none of them answered yet.
    if (together >= 2) crashpoint::at("end_group_stored");
    return rc;
}

int JmDaemon::storeStep(ScheddStep *ss, const char *fn) {
    int r = storeStepRecord(ss, fn, false);
    if (r < 0 && job_queue_ && !shuttingDown())
        storeLater(ss, false, nullptr, errno);
    else if (r >= 0)
        settleStored(ss, false);
    return r;
}

int JmDaemon::storeStepRecord(ScheddStep *ss, const char *fn, bool quiet) {
    Step *s = ss->step();
    if (!job_queue_ || shuttingDown()) return -1;
    // The sizes are only for the debug line: a line that is off costs no look at the queue.
    bool sizes = dprintf_flag_is_set(D_FULLDEBUG);
    int before = sizes ? job_queue_->dataSize() : 0, fbefore = sizes ? job_queue_->fileSize() : 0;
    int r = commits_->run([s](JobQueue &q) { return q.update(*s); });
    if (r < 0) {
        int err = errno;
        if (!quiet)
            dprintfx(D_ALWAYS, 0, "%s: Step %s cannot be updated in the Job Queue, errno = %d\n", fn,
                     ss->id().c_str(), err);
        errno = err;
        return r;
    }
    noteStored();
    if (!sizes) return r;
    int after = job_queue_->dataSize(), fafter = job_queue_->fileSize();
    dprintfx(D_FULLDEBUG, 0,
             "%s: Step %s updated in Job Queue -- Data size = %d(%d), File size increased by %d(%d)\n", fn,
             ss->id().c_str(), after - before, after, fafter - fbefore, fafter);
    return r;
}

void JmDaemon::requeueStepFlags(ScheddStep *ss, unsigned int flags) {
    std::unique_lock<std::shared_mutex> g(tree_lock_);
    ss->step()->step_flags = flags;
}

void JmDaemon::setStepMessages(ScheddStep *ss, int index) {
    Status *st = ss->statusAt(index);
    if (index < 0 || !st || st->messages.size() == 0) {
        dprintfx(D_SCHEDD, 0, "setStepMessages: No messages found within the status object.\n");
        return;
    }
    for (int i = 0; i < st->messages.size(); i++) ss->step()->negotiator_messages += st->messages[i];
}

void JmDaemon::jobStatusCommand(ZvMachine *m, ScheddStep *ss) {
    Step *s = ss->step();
    Status *st = m ? s->getStatus(m) : nullptr;
    if (st) {
        st->update_mark = 0;
        if (s->start_time <= 0 && st->start_time > 0) s->start_time = st->start_time;
    }
    int i = ss->indexOf(m);
    if (i < 0 || !st) {
        if (m)
            dprintfx(D_ALWAYS, 0, "JOB_STATUS: Step %s unable to update status for machine %s.\n",
                     ss->id().c_str(), m->name().c_str());
        return;
    }
    ss->statusAt(i, st);
    updateJobStatus(ss, st->state_code, i);
}

void JmDaemon::startJobStatusCommand(ScheddStep *ss, ZvMachine *m) {
    {
        std::lock_guard<StepLock> g(ss->stepLock());
        if (JmDaemon *d = theJmDaemon) d->jobStatusCommand(m, ss);
    }
    ss->rel_stepRef("startJobStatusCommand");
}

int JmDaemon::updateJobStatus(ScheddStep *ss, int code, int i) {
    Step *s = ss->step();
    bool inter = ss->interactive();
    dprintfx(
        D_SCHEDD, 0, "JOB_STATUS: Step %s has current state (%s) on server (%s). Updating to new state.\n",
        ss->id().c_str(), Step::stateName(s->state_code), i >= 0 ? ss->machineName(i).c_str() : "unknown");
    auto done = [&] {
        ss->requeueStep(i, 11);
        handleCompletion(ss);
    };
    if (code == Status::SOME_RUNNING || code == Status::RUNNING || code == Status::SUSPENDED ||
        code == Status::PREEMPTED)
        ss->markRan(i);
    // A part that fails or goes while the master task still runs is lost to the step; once the
    // master's end is known here, the other parts only end with it.
    if (code >= Status::REJECTED && code <= Status::TERMINATED &&
        s->state_code != Step::STATE_COMPLETE_PENDING && ss->statusCode(0) != Status::COMPLETED)
        ss->markLost(i);
    auto reject = [&] {
        if (inter) {
            setStepMessages(ss, i);
            ss->requeueStep(i, 13);
            removeStep(ss);
        } else {
            ss->requeueStep(i, 0);
            ss->rejectCount++;
            requeueStep(ss, Step::STATE_REJECT_PENDING);
            rejectStep(ss, i);
        }
    };
    auto remove = [&] {
        if (inter) setStepMessages(ss, i);
        ss->requeueStep(i, 13);
        removeStep(ss);
    };
    auto vacate = [&] {
        if (inter) {
            setStepMessages(ss, i);
            ss->requeueStep(i, 13);
            removeStep(ss);
        } else {
            ss->requeueStep(i, 0);
            vacateStep(ss);
        }
    };
    auto end = [&] {
        ss->requeueStep(i, 13);
        removeStep(ss);
    };
    // The endings every active state shares.
    auto endings = [&](bool running) {
        switch (code) {
            case 11:
                done();
                return true;
            case 12:
                reject();
                return true;
            case 13:
                remove();
                return true;
            case 14:
            case 15:
                vacate();
                return true;
            case 16:
                if (running) s->negotiator_messages += "Zelvane";
                end();
                return true;
        }
        return false;
    };
    switch (s->state_code) {
        case Step::STATE_IDLE:
        case Step::STATE_UNEXPANDED:
            if ((code == 12 && inter) || code == 13 || (code == 15 && inter)) removeStep(ss);
            break;
        case Step::STATE_PENDING:
            if (endings(false)) break;
            if (code == 2) {
                ss->requeueStep(i, 2);
                if (inter)
                    markStepRunning(ss);
                else
                    tryToEnqueue(ss);
            } else if (code == 3 || code == 4) {
                switchToStarting(ss, code, i);
            }
            break;
        case Step::STATE_STARTING:
            if (endings(false)) break;
            if (code == 3 || code == 4) {
                ss->requeueStep(i, 4);
                markStepRunning(ss);
            }
            break;
        case Step::STATE_RUNNING:
            endings(true);
            break;
        case Step::STATE_COMPLETE_PENDING:
            // The master task's exit ended the step: another node that fails or lets its part go
            // now has only ended its part, which runs nowhere again.
            if (i > 0 && (code == 12 || code == 14 || code == 15)) {
                ss->requeueStep(i, 0);
                handleCompletion(ss);
                break;
            }
            if (endings(false)) break;
            if ((code >= 1 && code <= 4) || code == 18) handleCompletion(ss);
            break;
        case Step::STATE_REJECT_PENDING:
            if ((code >= 1 && code <= 4) || code == 18) {
                rejectStep(ss, i);
            } else if (code == 11) {
                ss->requeueStep(i, 0);
                rejectStep(ss, i);
            } else if (code == 12 || code == 14 || code == 15) {
                if (inter) {
                    setStepMessages(ss, i);
                    ss->requeueStep(i, 13);
                    removeStep(ss);
                } else {
                    ss->requeueStep(i, 0);
                    rejectStep(ss, i);
                }
            } else if (code == 13 || code == 16) {
                end();
            }
            break;
        case Step::STATE_REMOVE_PENDING:
            if ((code >= 1 && code <= 4) || code == 18)
                removeStep(ss);
            else if (code >= 11 && code <= 16)
                end();
            break;
        case Step::STATE_VACATE_PENDING:
            if ((code >= 1 && code <= 4) || code == 18) {
                vacateStep(ss);
            } else if (code == 11 && i == 0) {
                // The master task ran to its exit before the vacate reached it: the step ended.
                done();
            } else if (code == 11 || code == 12 || code == 14 || code == 15) {
                vacate();
            } else if (code == 13 || code == 16) {
                end();
            }
            break;
        case Step::STATE_PREEMPTED:
            if (endings(false)) break;
            if (code == 1 || code == 2) {
                ss->requeueStep(i, code);
                requeueStep(ss, Step::STATE_RESUME_PENDING);
            } else if (code == 3 || code == 4) {
                ss->requeueStep(i, 4);
                requeueStep(ss, Step::STATE_RESUME_PENDING);
                resumeStep(ss);
            }
            break;
        case Step::STATE_PREEMPT_PENDING:
            if (endings(false)) break;
            if (code == 2 && !inter) {
                ss->requeueStep(i, 2);
                tryToEnqueue(ss);
            } else if (code == 18) {
                ss->requeueStep(i, 18);
                switchToPreempted(ss);
            }
            break;
        case Step::STATE_RESUME_PENDING:
            if (endings(false)) break;
            if (code == 1 || code == 2) {
                ss->requeueStep(i, code);
                resumeStep(ss);
            } else if (code == 3 || code == 4) {
                ss->requeueStep(i, 4);
                resumeStep(ss);
            }
            break;
        default:
            break;
    }
    return 1;
}

void JmDaemon::switchToStarting(ScheddStep *ss, int code, int i) {
    for (int k = 0; k < ss->machineCount(); k++)
        if (ss->statusCode(k) == 1) ss->requeueStep(k, 2);
    if (code == 3 || code == 4) {
        ss->requeueStep(i, 4);
        markStepRunning(ss);
    }
}

int JmDaemon::markStepPending(ScheddStep *ss, int n) {
    Step *s = ss->step();
    const char *fn = "int JmDaemon::markStepPending(ScheddStep*, int)";
    if (s->state_code != Step::STATE_IDLE && s->state_code != Step::STATE_UNEXPANDED &&
        s->state_code != Step::STATE_SUBMISSION_ERROR) {
        dprintfx(D_ALWAYS, 0, "JOB_START: Step %s not marked idle.\n", ss->id().c_str());
        verifyJobStatus(ss);
        return -1;
    }
    if (s->dispatch_count >= 1 && (s->isNQS() || !restartable(s))) {
        completeNonRestartableJob(ss, MAIL_NONRESTARTABLE);
        return -1;
    }
    if (s->flags() & Step::NO_ALLOCATE) {
        tellISS(ss);
        return 1;
    }
    for (int i = 0; i < n; i++) {
        Status *st = ss->statusAt(i);
        if (!ss->machineAt(i) || !st) {
            dprintfx(D_ALWAYS, 0, "JOB_START: Step %s unknown hostname \"%s\". Rejecting job.\n",
                     ss->id().c_str(), ss->machineName(i).c_str());
            for (int k = 0; k < i; k++) ss->requeueStep(k, 0);
            tellCMRejected(ss, string());
            return -1;
        }
        ss->requeueStep(i, 1);
    }
    int was = s->state_code, prev = s->prev_state;
    requeueStep(ss, Step::STATE_PENDING);
    // Counted with Pending and stored before any node hears of it: a restart finds the step
    // never sent (Idle) or sent and counted, whatever became of its run.
    s->dispatch_count++;
    if (storeStepRecord(ss, fn, false) < 0) {
        int err = errno;
        s->dispatch_count--;
        for (int i = 0; i < n; i++) ss->requeueStep(i, 0);
        requeueStep(ss, was);
        s->prev_state = prev;
        noteStartsWait(err);
        return -2;
    }
    settleStored(ss, false);
    for (int i = 0; i < n; i++) initDispatchUsage(ss, i);
    tellAPI(ss);
    return 1;
}

void JmDaemon::tryToEnqueue(ScheddStep *ss) {
    Step *s = ss->step();
    for (int i = 0; i < ss->machineCount(); i++)
        if (ss->statusCode(i) != 2) return;
    if (s->state_code != Step::STATE_PREEMPT_PENDING) requeueStep(ss, Step::STATE_STARTING);
    if (s->mode() == Step::PARALLEL || s->mode() == Step::PVM) {
        ZvMachine *m = ss->machineAt(0);
        if (!m) {
            dprintfx(D_ALWAYS, 0, "START_EXEC: Step %s cannot queue InitiateExecOutbound to %s.\n",
                     ss->id().c_str(), "(no machine)");
            return;
        }
        m->queueTransaction("startd", 0, new InitiateExecOutboundTransaction(ss), SOCKET_STREAM);
        dprintfx(D_ALWAYS, 0, "START_EXEC: Step %s InitiateExecOutbound sent to Startd on %s.\n",
                 ss->id().c_str(), m->name().c_str());
    }
    storeStep(ss, "void JmDaemon::tryToEnqueue(ScheddStep*)");
}

bool JmDaemon::jobEnded(Job *job) {
    // The steps' states change under their locks (the reports, a vacate): read under them.
    JobStepsLock steps(job);
    return allEndedStates(job);
}

void JmDaemon::markStepRunning(ScheddStep *ss) {
    Step *s = ss->step();
    if (s->state_code == Step::STATE_RUNNING) return;
    if (ss->interactive())
        for (int i = 0; i < ss->machineCount(); i++)
            if (ss->statusCode(i) != 2) return;
    requeueStep(ss, Step::STATE_RUNNING);
    tellCM(ss, Step::STATE_RUNNING);
    notifyUser(ss, MAIL_START, Step::STATE_RUNNING);
    storeStep(ss, "void JmDaemon::markStepRunning(ScheddStep*)");
    tellAPI(ss);
}

void JmDaemon::switchToPreempted(ScheddStep *ss) {
    for (int i = 0; i < ss->machineCount(); i++)
        if (ss->statusCode(i) != 18) return;
    requeueStep(ss, Step::STATE_PREEMPTED);
    tellCM(ss, Step::STATE_PREEMPTED);
    storeStep(ss, "void JmDaemon::switchToPreempted(ScheddStep*)");
}

void JmDaemon::resumeStep(ScheddStep *ss) {
    bool up = true, accepted = true;
    for (int i = 0; i < ss->machineCount() && (up || accepted); i++) {
        int c = ss->statusCode(i);
        if (c != 2 && c != 4) up = false;
        if (c != 1 && c != 2) accepted = false;
    }
    if (!up && !accepted) return;
    if (accepted) {
        requeueStep(ss, Step::STATE_PENDING);
        tellCM(ss, Step::STATE_PENDING);
        if (ss->interactive())
            markStepRunning(ss);
        else
            tryToEnqueue(ss);
    } else {
        requeueStep(ss, Step::STATE_RUNNING);
        tellCMRunning(ss, Step::STATE_RESUME_PENDING);
    }
    storeStep(ss, "void JmDaemon::resumeStep(ScheddStep*)");
}

void JmDaemon::handleCompletion(ScheddStep *ss) {
    Step *s = ss->step();
    bool master_done = ss->statusCode(0) == 11;
    if (master_done) s->completion_code = ss->statusAt(0)->exitStatus;
    if (s->mode() == Step::PARALLEL && master_done && s->state_code != Step::STATE_COMPLETE_PENDING) {
        dprintfx(D_ALWAYS, 0, "handleCompletion: Send CompleteJobCmd for step %s to %d machines.\n",
                 ss->id().c_str(), ss->machineCount() - 1);
        for (int i = 1; i < ss->machineCount(); i++) {
            ZvMachine *m = ss->machineAt(i);
            if (!m) {
                dprintfx(D_ALWAYS, 0, "handleCompletion: Unable to queue CompleteJobCmd to %s.\n",
                         ss->machineName(i).c_str());
                continue;
            }
            m->queueTransaction("startd", 0, new CompleteJobOutboundTransaction(ss, i), SOCKET_STREAM);
            dprintfx(D_SCHEDD, 0, "handleCompletion: Sending CompleteJobCmd to %s.\n", m->name().c_str());
        }
        requeueStep(ss, Step::STATE_COMPLETE_PENDING);
    }
    bool all = true;
    for (int i = 0; i < ss->machineCount(); i++) {
        int c = ss->statusCode(i);
        if (c == 0 || c == 13) {
            ss->requeueStep(i, 11);
            c = 11;
        }
        if (c != 11) all = false;
    }
    if (!all) return;
    // A batch parallel step that lost a machine's part before any of its tasks ran did not run as it
    // was laid out: it is not told it completed. A machine whose starter stood ready and was never
    // asked by the master lost nothing. An interactive session ends its step itself.
    int idle = s->mode() == Step::PARALLEL && !ss->interactive() ? ss->firstLostMachine() : -1;
    if (idle >= 0) {
        string m = string::format(
            "Step %s ended before the tasks of machine %s ever ran: it did not run as it was laid out.\n",
            ss->id().c_str(), ss->machineName(idle).c_str());
        dprintfx(D_ALWAYS, 0, "handleCompletion: %s", m.c_str());
        s->negotiator_messages += m;
        // The machine's error reaches the owner: the ending mail names it with its machine.
        if (Status *st = ss->statusAt(idle)) st->setMessage(m.substr(0, m.length() - 1), Status::MSG_ERROR);
        completeStep(ss, Step::STATE_REMOVED);
        return;
    }
    completeStep(ss, Step::STATE_COMPLETED);
}

void JmDaemon::completeStep(ScheddStep *ss, int final_state) {
    Step *s = ss->step();
    const char *fn = "void JmDaemon::completeStep(ScheddStep*, Step::state_code)";
    s->completion_date = static_cast<int>(time(nullptr));
    s->recalcUsageTotal();
    tellCkptAPI(ss);
    // Only this routine takes a step into a final state. The state is stored before anyone is
    // told: a restart finds either the step as it ran (and asks its nodes) or its end.
    crashpoint::at("before_final_store");
    requeueStep(ss, final_state);
    // An interactive job whose step could not run waits for its session to complete it.
    ScheddJob *r = ss->jobRecord();
    bool waits = final_state == Step::STATE_NOTRUN && ss->interactive() && r && !r->completing;
    bool ends = !waits && allEndedStates(ss->job());
    int rc = ends && r ? storeJobEnd(ss, fn) : storeStepRecord(ss, fn, false);
    if (rc < 0) {
        int err = errno;
        // The step has ended on its nodes: the manager hears a completion now and frees its
        // machines. A removal it hears once stored (it counts a reported removal as stored). The
        // owner, the session and the nodes' clean-up wait for the store; until then a restart
        // finds the step as it ran (or Remove Pending) and its nodes' end records.
        bool told = final_state != Step::STATE_REMOVED;
        if (told) tellCMEnd(ss, final_state);
        storeLater(
            ss, ends && r,
            [this, ss, final_state, told] {
                ScheddJob *now = ss->jobRecord();
                tellEndStored(ss, final_state, told, now && allEndedStates(ss->job()));
            },
            err);
        return;
    }
    settleStored(ss, ends && r);
    tellEndStored(ss, final_state, false, ends);
}

void JmDaemon::tellCMEnd(ScheddStep *ss, int final_state) {
    if (ss->cmNeedNotBeTold) return;
    if (final_state == Step::STATE_REMOVED) {
        tellCM(ss, Step::STATE_REMOVED);
    } else if (final_state == Step::STATE_COMPLETED) {
        dprintfx(D_SCHEDD, 0, "%s: Telling CM that step %s is complete.\n",
                 "void JmDaemon::completeStep(ScheddStep*, Step::state_code)", ss->id().c_str());
        tellCMCompleted(ss, ss->step()->completion_code);
    }
}

// A run's end (vacate, rejection) the file did not take yet: stored again until it is, and only
// then are the held notices sent and the old run's nodes cleaned.
void JmDaemon::storeRunEndLater(ScheddStep *ss, NoticeHold &told, const std::vector<ZvMachine *> &machines,
                                int err) {
    auto notices = std::make_shared<std::vector<std::function<void(bool)>>>(told.take());
    storeLater(
        ss, false,
        [this, ss, notices, machines] {
            for (auto &n : *notices) n(true);
            cleanOldRun(ss, machines);
        },
        err);
}

void JmDaemon::tellEndStored(ScheddStep *ss, int final_state, bool cm_told, bool ends) {
    Step *s = ss->step();
    crashpoint::at("after_final_store");
    if (final_state == Step::STATE_REMOVED) {
        notifyUser(ss, MAIL_COMPLETION, Step::STATE_REMOVED);
    } else if (final_state == Step::STATE_COMPLETED) {
        notifyUser(ss, MAIL_COMPLETION, Step::STATE_COMPLETED);
    } else if (final_state == Step::STATE_NOTRUN) {
        notifyUser(ss, MAIL_NOTRUN, Step::STATE_NOTRUN);
    }
    if (!cm_told) tellCMEnd(ss, final_state);
    tellAPI(ss);
    crashpoint::at("after_final_reports");
    recordCkptFileName(s);
    for (int i = 0; i < ss->machineCount(); i++)
        if (ZvMachine *m = ss->machineAt(i))
            m->queueTransaction("startd", 0, new RmStartdFilesOutboundTransaction(ss, i), SOCKET_STREAM);
    if (ends && ss->jobRecord()) endJobLater(ss->jobRecord());
}

// Sends a vacate order to every machine of the step still running it; machines that ended or
// rejected it are let go. True while any machine still holds the step.
bool JmDaemon::vacateMachines(ScheddStep *ss, bool reject) {
    bool held = false;
    for (int i = 0; i < ss->machineCount(); i++) {
        int c = ss->statusCode(i);
        if (c == 11 || c == 14) {
            ss->requeueStep(i, 0);
            continue;
        }
        if (c == 0) continue;
        held = true;
        if (!active(c)) continue;
        ZvMachine *m = ss->machineAt(i);
        if (!m) {
            if (reject)
                dprintfx(D_ALWAYS, 0, "REJECT_STEP: Step %s unable to queue vacate order to %s.\n",
                         ss->id().c_str(), ss->machineName(i).c_str());
            else
                dprintfx(D_ALWAYS, 0, "VACATE_STEP: Step %s unable to queue vacate order to %s.\n",
                         ss->id().c_str(), ss->machineName(i).c_str());
            continue;
        }
        if (reject)
            dprintfx(D_SCHEDD, 0, "REJECT_STEP: Step %s queueing vacate order to %s.\n", ss->id().c_str(),
                     m->name().c_str());
        else
            dprintfx(D_SCHEDD, 0, "VACATE_STEP: Step %s Queueing vacate order to %s.\n", ss->id().c_str(),
                     m->name().c_str());
        ss->requeueStep(i, 10);
        m->queueTransaction("startd", 0,
                            new StartdVacateOutboundTransaction(ss, i, OutboundStepTransAction::REQUEUE_NONE),
                            SOCKET_STREAM);
    }
    return held;
}

void JmDaemon::vacateStep(ScheddStep *ss) {
    Step *s = ss->step();
    requeueStep(ss, Step::STATE_VACATE_PENDING);
    if (vacateMachines(ss, false)) return;
    if (!restartable(s)) {
        completeNonRestartableJob(ss, MAIL_NONRESTARTABLE);
        return;
    }
    std::vector<ZvMachine *> machines;
    for (int i = 0; i < ss->machineCount(); i++) machines.push_back(ss->machineAt(i));
    ScheddStep *keep = ss;
    keep->get_stepRef("vacateStep");
    bool user_hold = (s->flags() & Step::USER_HOLD) != 0;
    // The report names the dispatch that ended: the manager takes no report of another dispatch.
    int dispatch = s->dispatch_time;
    tellCkptAPI(ss);
    // The mail tells of the dispatch that ended, so it is written now, and sent once stored.
    NoticeHold told;
    notifyUser(ss, MAIL_COMPLETION, Step::STATE_VACATED);
    s->restoreStepToIdle();
    ss->createMachineList();
    ss->rejectMachine = -1;
    if (user_hold) holdStep(ss, 0);
    requeueStep(ss, Step::STATE_IDLE);
    // Stored before the owner and the nodes hear of it. A vacate the file did not take yet is
    // stored again until it is; the manager hears the truth meanwhile (the run has ended, its
    // machines are free), and a restart before the store finds the step as it ran and asks its nodes.
    if (crashpoint::storeFails("vacate") ||
        storeStepRecord(ss, "void JmDaemon::vacateStep(ScheddStep*)", false) < 0) {
        int err = errno;
        dprintfx(D_ALWAYS, 0, "VACATE_STEP: Step %s: its vacate is not stored yet.\n", ss->id().c_str());
        tellCM(ss, Step::STATE_VACATED, dispatch);
        storeRunEndLater(ss, told, machines, err);
        keep->rel_stepRef("vacateStep");
        return;
    }
    settleStored(ss, false);
    told.release();
    tellCM(ss, Step::STATE_VACATED, dispatch);
    for (ZvMachine *m : machines)
        if (m) m->queueTransaction("startd", 0, new RmStartdFilesOutboundTransaction(ss, -1), SOCKET_STREAM);
    keep->rel_stepRef("vacateStep");
}

void JmDaemon::cleanOldRun(ScheddStep *ss, const std::vector<ZvMachine *> &machines) {
    // A step placed again meanwhile may be on one of them: its files stay there.
    if (ss->step()->state_code != Step::STATE_IDLE) return;
    for (ZvMachine *m : machines)
        if (m) m->queueTransaction("startd", 0, new RmStartdFilesOutboundTransaction(ss, -1), SOCKET_STREAM);
}

namespace {
// The machine's own words for its refusal, on one line, for the central manager to keep.
string rejectReason(Status *st) {
    std::string out;
    for (int k = 0; st && k < st->messages.size(); k++) {
        std::string line = st->messages[k].c_str();
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (!out.empty()) out += ' ';
        out += line;
    }
    return string(out.c_str());
}
}  // namespace

void JmDaemon::rejectStep(ScheddStep *ss, int i) {
    Step *s = ss->step();
    Status *st = ss->statusAt(i);
    if (st && st->messages.size() > 0) {
        dprintfx(D_ALWAYS, 0, "REJECT_STEP: Step %s reject_count=%d rejected for this reason:\n",
                 ss->id().c_str(), ss->rejectCount);
        for (int k = 0; k < st->messages.size(); k++)
            dprintfx(D_ALWAYS | D_NOHEADER, 0, "\t%s", st->messages[k].c_str());
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n");
    }
    if (ss->rejectMachine < 0) ss->rejectMachine = i;
    if (vacateMachines(ss, true)) return;
    const ZvCluster *c = ZvConfig::this_cluster;
    int limit = c ? c->reject_limit : -1;
    int action = c ? c->reject_action : 1;
    int hold_type = c ? c->reject_hold_type : 1;
    // The hold's mail is written from the dispatch that ended and sent once the hold is stored.
    NoticeHold told;
    bool hold = false;
    if (limit >= 0 && ss->rejectCount >= limit) {
        if (action == 0) {
            told.release();
            dprintfx(D_ALWAYS, 0, "REJECT_STEP: Step %s canceled because it has been rejected %d times.\n",
                     ss->id().c_str(), ss->rejectCount);
            completeNonRestartableJob(ss, MAIL_MAXREJECTS);
            return;
        }
        hold = true;
        // Stored with the step below: a restart finds it held, whatever becomes of the order.
        s->flags(s->flags() | (hold_type != 0 ? Step::SYSTEM_HOLD : Step::USER_HOLD));
        dprintfx(D_ALWAYS, 0, "REJECT_STEP: Step %s put on hold because it has been rejected %d times.\n",
                 ss->id().c_str(), ss->rejectCount);
        notifyUser(ss, MAIL_MAXREJECTS, Step::STATE_REJECTED);
        ss->rejectCount = 0;
    }
    std::vector<ZvMachine *> machines;
    for (int k = 0; k < ss->machineCount(); k++) machines.push_back(ss->machineAt(k));
    string name = ss->rejectMachine >= 0 ? ss->machineName(ss->rejectMachine) : string();
    string reason = rejectReason(ss->rejectMachine >= 0 ? ss->statusAt(ss->rejectMachine) : nullptr);
    ScheddStep *keep = ss;
    keep->get_stepRef("rejectStep");
    int dispatch = s->dispatch_time;
    tellCkptAPI(ss);
    // A dispatch refused before it ran anywhere is not counted: the step may start again.
    if (ss->ranNowhere() && s->dispatch_count > 0) s->dispatch_count--;
    s->restoreStepToIdle();
    ss->createMachineList();
    ss->rejectMachine = -1;
    requeueStep(ss, Step::STATE_IDLE);
    if (crashpoint::storeFails("reject") ||
        storeStepRecord(ss, "void JmDaemon::rejectStep(ScheddStep*, int)", false) < 0) {
        int err = errno;
        // As a vacate: the manager hears the truth now, the owner and the nodes once it is stored.
        dprintfx(D_ALWAYS, 0, "REJECT_STEP: Step %s: its rejection is not stored yet.\n", ss->id().c_str());
        if (hold) holdStep(ss, hold_type != 0 ? 1 : 0);
        tellCMRejected(ss, name, dispatch, reason);
        storeRunEndLater(ss, told, machines, err);
        keep->rel_stepRef("rejectStep");
        return;
    }
    settleStored(ss, false);
    told.release();
    if (hold) holdStep(ss, hold_type != 0 ? 1 : 0);
    tellCMRejected(ss, name, dispatch, reason);
    for (ZvMachine *m : machines)
        if (m) m->queueTransaction("startd", 0, new RmStartdFilesOutboundTransaction(ss, -1), SOCKET_STREAM);
    keep->rel_stepRef("rejectStep");
}

void JmDaemon::completeNonRestartableJob(ScheddStep *ss, int kind) {
    dprintfx(D_ALWAYS, 0, "COMPLETE_NONRESTARTABLE_JOB: Step %s Completing.\n", ss->id().c_str());
    ss->step()->completion_date = static_cast<int>(time(nullptr));
    notifyUser(ss, kind, Step::STATE_REMOVED);
    // The removal's own end reports Removed (8) once: this routine only starts it.
    doJobRemoveCommand(ss);
}

void JmDaemon::doJobRemoveCommand(ScheddStep *ss) {
    Step *s = ss->step();
    dprintfx(D_SCHEDD, 0, "REMOVE_STEP: Step %s starting remove.\n", ss->id().c_str());
    int st = s->state_code;
    if (st == Step::STATE_COMPLETED || st == Step::STATE_REMOVED || st == Step::STATE_REMOVE_PENDING ||
        st == Step::STATE_NOTRUN) {
        dprintfx(D_SCHEDD, 0, "REMOVE_STEP: Cannot remove step %s, remove already in progress.\n",
                 ss->id().c_str());
        return;
    }
    if (st != Step::STATE_RUNNING) ss->flags |= ScheddStep::REMOVING;
    removeStep(ss);
}

int JmDaemon::removeByOrder(ScheddStep *ss, const string &user, const char *no_user) {
    Step *s = ss->step();
    string messages = s->negotiator_messages;
    if (!ss->noteCanceller(user)) dprintfx(D_SCHEDD, 0, no_user, ss->id().c_str());
    int was = s->state_code, prev = s->prev_state;
    if (was == Step::STATE_COMPLETED || was == Step::STATE_REMOVED || was == Step::STATE_REMOVE_PENDING ||
        was == Step::STATE_NOTRUN) {
        doJobRemoveCommand(ss);
        return storeWaits(ss) ? 0 : 1;
    }
    // Stored before anything is done: a restart finds the removal and ends it, or the step as
    // it was, and the order's answer says which.
    requeueStep(ss, Step::STATE_REMOVE_PENDING);
    int rc =
        storeStepRecord(ss, "int JmDaemon::removeByOrder(ScheddStep*, const string&, const char*)", false);
    requeueStep(ss, was);
    s->prev_state = prev;
    if (rc < 0) {
        s->negotiator_messages = messages;
        dprintfx(D_ALWAYS, 0, "REMOVE_STEP: Step %s: its removal is not stored; the step stays %s.\n",
                 ss->id().c_str(), Step::stateName(was));
        return 0;
    }
    ss->flags |= ScheddStep::REMOVAL_STORED;
    doJobRemoveCommand(ss);
    ss->flags &= ~ScheddStep::REMOVAL_STORED;
    return 1;
}

void JmDaemon::removeStep(ScheddStep *ss) {
    Step *s = ss->step();
    // The removal and its canceller are stored before any order goes out: a restart finds the
    // step Remove Pending and its verification ends the removal, never a new run.
    auto enter = [&] {
        requeueStep(ss, Step::STATE_REMOVE_PENDING);
        // Its order stored it already.
        if (ss->flags & ScheddStep::REMOVAL_STORED) {
            ss->flags &= ~ScheddStep::REMOVAL_STORED;
            crashpoint::at("cancel_stored");
            return;
        }
        if (storeStep(ss, "void JmDaemon::removeStep(ScheddStep*)") >= 0) crashpoint::at("cancel_stored");
    };
    switch (s->state_code) {
        case Step::STATE_REJECT_PENDING:
        case Step::STATE_VACATE_PENDING:
            enter();
            break;
        case Step::STATE_REMOVE_PENDING:
            break;
        case Step::STATE_REMOVED:
            return;
        case Step::STATE_NOTRUN:
            requeueStep(ss, Step::STATE_REMOVED);
            return;
        default: {
            // A step that no machine holds and no order is out for ends at once: its final state
            // is the one store, as its end's, and what the restart finds either way.
            bool none = ss->activeCount() == 0 && !(ss->flags & ScheddStep::PURGING);
            for (int i = 0; none && i < ss->machineCount(); i++) {
                int c = ss->statusCode(i);
                none = c == 0 || c == 14 || c == 13 || c == 11 || (s->flags() & Step::NO_ALLOCATE) != 0;
            }
            if (none) {
                requeueStep(ss, Step::STATE_REMOVE_PENDING);
                dprintfx(D_SCHEDD, 0, "REMOVE_STEP: Step %s no transactions to be purged.\n",
                         ss->id().c_str());
                break;
            }
            enter();
            if (ss->flags & ScheddStep::PURGING) return;
            if (ss->activeCount() == 0) {
                dprintfx(D_SCHEDD, 0, "REMOVE_STEP: Step %s no transactions to be purged.\n",
                         ss->id().c_str());
            } else {
                dprintfx(D_SCHEDD, 0, "REMOVE_STEP: Step %s purging %d transactions before terminating.\n",
                         ss->id().c_str(), ss->activeCount());
                ss->flags |= ScheddStep::PURGING;
                ss->purgeTransActions();
                ss->flags &= ~ScheddStep::PURGING;
            }
            // A nested pass may have ended the step already.
            if (s->state_code != Step::STATE_REMOVE_PENDING) return;
        }
    }
    bool done = true;
    bool no_alloc = (s->flags() & Step::NO_ALLOCATE) != 0;
    for (int i = 0; i < ss->machineCount(); i++) {
        int c = ss->statusCode(i);
        if (c == 0 || c == 14) {
            ss->requeueStep(i, 13);
            continue;
        }
        if (c == 13 || c == 11) continue;
        if (no_alloc) continue;
        done = false;
        if (!active(c)) continue;
        ZvMachine *m = ss->machineAt(i);
        if (!m) {
            dprintfx(D_ALWAYS, 0, "REMOVE_STEP: Step %s unable to queue remove order to %s.\n",
                     ss->id().c_str(), ss->machineName(i).c_str());
            continue;
        }
        dprintfx(D_SCHEDD, 0, "REMOVE_STEP: Step %s queueing remove order to %s.\n", ss->id().c_str(),
                 m->name().c_str());
        ss->requeueStep(i, 8);
        m->queueTransaction("startd", 0, new StartdRemoveOutboundTransaction(ss, i), SOCKET_STREAM);
    }
    if (done && s->state_code == Step::STATE_REMOVE_PENDING) completeStep(ss, Step::STATE_REMOVED);
}

int JmDaemon::purgeIdle(ScheddStep *ss, int i) { return updateJobStatus(ss, 15, i); }
int JmDaemon::purgeReject(ScheddStep *ss, int i) { return updateJobStatus(ss, 12, i); }
int JmDaemon::purgeComplete(ScheddStep *ss, int i) { return updateJobStatus(ss, 11, i); }
int JmDaemon::purgeRemove(ScheddStep *ss, int i) { return updateJobStatus(ss, 13, i); }
