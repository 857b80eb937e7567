// Forced transitions on one machine, verification with the nodes, a lost start order sent again,
// the recovery of steps in flight at start-up, and the end of jobs whose last step ended.

#include "CMCompletionOutboundTransaction.h"
#include "JmDaemon.h"
#include "JobStartOutboundTransaction.h"
#include "RmStartdFilesOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "StartdPreemptOutboundTransaction.h"
#include "StartdResumeOutboundTransaction.h"
#include "VerifyJobOutboundTransaction.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/machine/ZvMachine.h"
#include "thread/Thread.h"

// Files a status code for one machine of a step on a worker thread. forceReject passes 12,
// forceIdle 15 and forceRemoveByMachine 13, each with its own message. A step reference taken here
// keeps the step alive until the worker has run. The name serves as reference tag and thread name
// and is captured as a bare pointer, so callers must pass a string that outlives the worker, such
// as a literal.
void JmDaemon::startForced(ScheddStep *ss, ZvMachine *m, int code, const string &message, const char *name) {
    ss->get_stepRef(name);
    bool started = startWorker(
        [ss, m, code, message, name] {
            {
                std::lock_guard<StepLock> g(ss->stepLock());
                // The worker goes through the global pointer rather than a captured one and tests
                // it, because the daemon may be gone by the time the thread gets to run.
                JmDaemon *d = theJmDaemon;
                // The index is looked up again under the lock, since the step's machine list may
                // have been rebuilt between the request and this moment.
                int i = ss->indexOf(m);
                // Nothing is forced once the daemon stops, nor for a machine the step no longer has.
                if (d && !d->shuttingDown() && i >= 0) {
                    if (Status *st = ss->statusAt(i)) {
                        // The message is in place before updateJobStatus acts on the new code.
                        st->setMessage(message, Status::MSG_ERROR);
                        d->updateJobStatus(ss, code, i);
                    }
                }
            }
            // The lock belongs to the step, so the inner block must end, and free it, before the
            // reference that may be the last one goes.
            ss->rel_stepRef(name);
        },
        name);
    // Without a worker nobody else would drop the reference. The forced code is then not filed.
    if (!started) ss->rel_stepRef(name);
}

// Without a text the message blames the communication with the machine; a text replaces that
// reason, as when noVerification says which step and machine failed verification. The machine may
// be null while the message is built.
void JmDaemon::forceReject(ScheddStep *ss, ZvMachine *m, const string &text) {
    string msg = text.empty() ? string(
                                    "The Schedd daemon forced this step into reject state due to an internal "
                                    "communication error, attempting to communicate with Startd on ") +
                                    (m ? m->name() : string()) + "."
                              : string("The Schedd daemon forced this step into reject state. ") + text;
    startForced(ss, m, 12, msg, "forceRejectThread");
}

// The index is turned into a machine at once, because startForced identifies the place by machine
// and finds the index anew under the lock.
void JmDaemon::forceIdle(ScheddStep *ss, int index) {
    ZvMachine *m = ss->machineAt(index);
    string msg = string(
                     "The Schedd daemon forced this job into reject state due to an internal communication "
                     "error, attempting to communicate with startd on ") +
                 (m ? m->name() : string()) + ".\n";
    startForced(ss, m, 15, msg, "forceIdleThread");
}

// A null machine, or one that has no status in this step, is passed over. So are the codes 13 and
// 11: a machine already filed as removed is not filed a second time.
void JmDaemon::forceRemoveByMachine(ScheddStep *ss, ZvMachine *m) {
    Status *st = m ? ss->step()->getStatus(m) : nullptr;
    if (!st || st->state_code == 13 || st->state_code == 11) return;
    string msg = string(
                     "The Schedd daemon forced this job into reject state due to an internal communication "
                     "error, attempting to communicate with startd on ") +
                 m->name() + ".\n";
    startForced(ss, m, 13, msg, "forceRemoveThread");
}

void JmDaemon::forceRemove(ScheddStep *ss, int index) { forceRemoveByMachine(ss, ss->machineAt(index)); }

// Brings the central manager and the nodes into line with the step's state. Settled states are
// reported to the manager from what is known here; for the others each machine that may hold the
// step is asked. With no orders queued and machine codes 0, 2 and 11, only the second machine gets
// a request.
void JmDaemon::verifyJobStatus(ScheddStep *ss) {
    Step *s = ss->step();
    dprintfx(D_ALWAYS, 0, "verifyJobStatus: Verifying status of step %s with startd.\n", ss->id().c_str());
    switch (s->state_code) {
        case Step::STATE_COMPLETED:
            tellCMCompleted(ss, s->completion_code);
            return;
        // An idle step holds no machines here. VACATED lets the manager free those it may still
        // count for an earlier dispatch.
        case Step::STATE_IDLE:
            tellCM(ss, Step::STATE_VACATED);
            return;
        case Step::STATE_REMOVED:
            // A removal not stored yet is told once it is.
            if (!storeWaits(ss)) tellCM(ss, Step::STATE_REMOVED);
            return;
        case Step::STATE_NOTRUN:
            // Not Run has no report of its own and nothing runs to ask about.
            return;
    }
    for (int i = 0; i < ss->machineCount(); i++) {
        // A queued verify would only be doubled, and a machine whose start is still queued has
        // nothing to tell yet.
        if (ss->orderBits(i) & (ScheddStep::VERIFY_QUEUED | ScheddStep::START_QUEUED)) {
            dprintfx(D_SCHEDD, 0,
                     "verifyJobStatus: Step %s previous request still queued to %s. Not queuing new one.\n",
                     ss->id().c_str(), ss->machineName(i).c_str());
            continue;
        }
        int c = ss->statusCode(i);
        // Below zero there is no code to go by, and 0 is what a fresh placement starts with. 11
        // and 13 are the codes forceRemoveByMachine also treats as finished.
        if (c < 0 || c == 0 || c == 11 || c == 13) continue;
        ZvMachine *m = ss->machineAt(i);
        if (!m) {
            dprintfx(D_ALWAYS, 0, "verifyJobStatus: Step %s cannot queue verify job command to %s.\n",
                     ss->id().c_str(), "");
            continue;
        }
        dprintfx(D_SCHEDD, 0, "verifyJobStatus: %s Requesting state from %s\n", ss->id().c_str(),
                 m->name().c_str());
        m->queueTransaction("startd", 0, new VerifyJobOutboundTransaction(ss, i), SOCKET_STREAM);
    }
}

// Picks what to do, by the step's state, when one machine could not be verified. The start order
// is sent again, or the machine is filed with code 12, 15 or 13; in the remaining states nothing
// happens.
void JmDaemon::noVerification(ScheddStep *ss, int index) {
    switch (ss->step()->state_code) {
        case Step::STATE_PENDING:
            nodeReStartCommand(ss, index);
            break;
        case Step::STATE_STARTING:
            forceReject(ss, ss->machineAt(index),
                        string::format("Verification of step %s on %s failed.", ss->id().c_str(),
                                       ss->machineName(index).c_str()));
            break;
        // Preempted steps and those waiting to resume still belong to their nodes, so they share
        // the outcome of a running one.
        case Step::STATE_RUNNING:
        case Step::STATE_COMPLETE_PENDING:
        case Step::STATE_VACATE_PENDING:
        case Step::STATE_PREEMPTED:
        case Step::STATE_PREEMPT_PENDING:
        case Step::STATE_RESUME_PENDING:
            forceIdle(ss, index);
            break;
        case Step::STATE_REMOVE_PENDING:
            forceRemove(ss, index);
            break;
        default:
            break;
    }
}

// Queues the start order for one machine again from a worker, under the same reference rule as
// startForced: the worker releases it, or this method does when no worker starts.
void JmDaemon::nodeReStartCommand(ScheddStep *ss, int index) {
    ss->get_stepRef("nodeReStartCommand");
    bool started = startWorker(
        [ss, index] {
            {
                std::lock_guard<StepLock> g(ss->stepLock());
                JmDaemon *d = theJmDaemon;
                // The code is tested when the worker runs, not when it was asked for. A machine
                // that has moved from 1 to 2 meanwhile gets no second start.
                if (d && !d->shuttingDown() && ss->statusCode(index) == 1) {
                    ZvMachine *m = ss->machineAt(index);
                    if (!m)
                        dprintfx(D_ALWAYS, 0,
                                 "RESTART: Step %s unable to queue initiate job command to %s.\n",
                                 ss->id().c_str(), "");
                    else
                        m->queueTransaction("startd", 0, new JobStartOutboundTransaction(ss, index),
                                            SOCKET_STREAM);
                }
            }
            ss->rel_stepRef("nodeReStartCommand");
        },
        "nodeReStartCommand");
    if (!started) ss->rel_stepRef("nodeReStartCommand");
}

// Runs in three stages: references to all records are gathered, each step is settled under its own
// lock, and marked machines are handed to workers once that lock is free.
void JmDaemon::recoverSteps() {
    std::vector<ScheddStep *> records;
    {
        // The tree lock covers only the copying. The references keep the records valid after it is
        // dropped, and no step lock is taken under it here.
        std::shared_lock<std::shared_mutex> g(tree_lock_);
        for (auto &e : step_records_) {
            e.second->get_stepRef("doScanQueueJob");
            records.push_back(e.second);
        }
    }
    for (ScheddStep *ss : records) {
        std::vector<ZvMachine *> marked;
        {
            std::lock_guard<StepLock> g(ss->stepLock());
            Step *s = ss->step();
            // The loops below go by index, so the machine list must first be built from the step's
            // statuses.
            ss->createMachineList();
            for (int i = 0; i < ss->machineCount(); i++) {
                Status *st = ss->statusAt(i);
                if (st && st->update_mark && ss->machineAt(i)) marked.push_back(ss->machineAt(i));
            }
            int state = s->state_code;
            bool held = false;
            for (int i = 0; i < ss->machineCount(); i++) {
                int c = ss->statusCode(i);
                // One machine with a code above 0 other than 11, 13 and 14 is enough. Codes 0 and
                // 13 leave held false, so a pending removal ends at once; 0 and 4 make it true.
                if (c > 0 && c != 11 && c != 13 && c != 14) held = true;
            }
            if (state == Step::STATE_REMOVE_PENDING && !held) {
                // A removal stored before any node held the step ends here.
                removeStep(ss);
            } else if ((state >= Step::STATE_PENDING && state <= Step::STATE_VACATE_PENDING) ||
                       (state >= Step::STATE_PREEMPTED && state <= Step::STATE_RESUME_PENDING)) {
                verifyJobStatus(ss);
                resendPreemptOrders(ss);
            } else if (state == Step::STATE_COMPLETED || state == Step::STATE_REMOVED) {
                for (int i = 0; i < ss->machineCount(); i++)
                    if (ZvMachine *m = ss->machineAt(i))
                        m->queueTransaction("startd", 0, new RmStartdFilesOutboundTransaction(ss, i),
                                            SOCKET_STREAM);
            }
        }
        // A status a machine failure marked is filed again through the state machine.
        for (ZvMachine *m : marked) {
            // Each worker needs a reference of its own, because the loop's reference may be gone
            // before the worker starts.
            ss->get_stepRef("doScanQueueJob");
            if (!startWorker([ss, m] { startJobStatusCommand(ss, m); }, "startJobStatusCommand"))
                ss->rel_stepRef("doScanQueueJob");
        }
        // The step may vanish with this release, so nothing may touch it afterwards.
        ss->rel_stepRef("doScanQueueJob");
    }
}

void JmDaemon::resendPreemptOrders(ScheddStep *ss) {
    // Stored before its nodes heard of it: the daemon may have gone before they did.
    int state = ss->step()->state_code;
    if (state != Step::STATE_PREEMPT_PENDING && state != Step::STATE_RESUME_PENDING) return;
    bool preempt = state == Step::STATE_PREEMPT_PENDING;
    for (int i = 0; i < ss->machineCount(); i++) {
        ZvMachine *m = ss->machineAt(i);
        int c = ss->statusCode(i);
        // A preempt order goes to machines with codes 1 to 4, a resume order to those with 18.
        // With codes 2, 18 and 11, a pending preemption reaches the first machine and a pending
        // resume the second.
        if (!m || (preempt ? c == 18 || !(c >= 1 && c <= 4) : c != 18)) continue;
        dprintfx(D_ALWAYS, 0, "%s: Step %s: its order goes to %s again.\n", preempt ? "PREEMPT" : "RESUME",
                 ss->id().c_str(), m->name().c_str());
        OutboundTransAction *t =
            preempt ? static_cast<OutboundTransAction *>(new StartdPreemptOutboundTransaction(ss, i))
                    : new StartdResumeOutboundTransaction(ss, i);
        m->queueTransaction("startd", 0, t, SOCKET_STREAM);
    }
}

// Puts the job on a list that one worker empties. Every listed record carries its own reference,
// dropped after its turn or when no worker could be started.
void JmDaemon::endJobLater(ScheddJob *record) {
    if (record->ending || shuttingDown()) return;
    record->get_ref("endJobLater");
    // The end takes the job queue and the registry; the step that finished it is still locked here.
    // One worker ends what ended meanwhile together, sharing the history's and the queue's syncs.
    {
        std::lock_guard<std::mutex> g(ending_m_);
        ending_.push_back(record);
        // The running worker will find this record: it lowers the flag under the same mutex and
        // only after seeing the list empty.
        if (ender_running_) return;
        ender_running_ = true;
    }
    if (startWorker([this] { endQueuedJobs(); }, "endJobLater")) return;
    // Other threads may have added records while the flag was up, trusting this worker to come.
    // The whole list is therefore dropped, and the flag lowered so that a later call tries again.
    std::vector<ScheddJob *> dropped;
    {
        std::lock_guard<std::mutex> g(ending_m_);
        dropped.swap(ending_);
        ender_running_ = false;
    }
    // The context timer ends them.
    for (ScheddJob *r : dropped) r->rel_ref("endJobLater");
}

// Works in rounds until the list is empty. If jobs B and C are queued while A is being ended, the
// next round passes both to a single terminateJobs call.
void JmDaemon::endQueuedJobs() {
    for (;;) {
        std::vector<ScheddJob *> group;
        {
            std::lock_guard<std::mutex> g(ending_m_);
            if (ending_.empty()) {
                ender_running_ = false;
                return;
            }
            group.swap(ending_);
        }
        // Tested for each round: once the daemon stops, the remaining records are only released,
        // not ended.
        if (!shuttingDown()) {
            std::vector<std::pair<ScheddJob *, int>> left;
            terminateJobs(group, &left);
            for (auto &l : left)
                dprintfx(D_ALWAYS, 0,
                         "endJobLater: Job %s could not end now; the context timer tries again.\n",
                         l.first->id().c_str());
            reportHistoryDrain();
        }
        for (ScheddJob *r : group) r->rel_ref("endJobLater");
    }
}
