// The central manager's orders about one step: start (3), flags (4), priority (5), remove (6) and
// not runnable (65).
#include <cerrno>
#include <cstring>
#include <ctime>

#include "CompleteJobOutboundTransaction.h"
#include "JmDaemon.h"
#include "JobStartOutboundTransaction.h"
#include "OutboundStepTransAction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "StartdPreemptOutboundTransaction.h"
#include "StartdResumeOutboundTransaction.h"
#include "log/dprintf.h"
#include "model/core/ScratchRecord.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

namespace {

// Only the placement is taken from the manager's copy: the machines (with fresh statuses of this
// daemon's own), the dispatch time, the time-slice level, the nodes' machine usages and the tasks'
// instances. The step's state, flags, counts and messages stay the daemon's. The level is kept
// for the manager: after its restart it finds the step in the level it had.
void takePlacement(Step *own, Step *from) {
    own->dispatch_time = from->dispatch_time;
    own->mplID(from->mplID());
    // The old list goes first, so a step dispatched again keeps no status from its former
    // machines.
    own->machines->clearList();
    UiLink<Status> *cur = nullptr;
    for (Status *st = from->machines->first(cur); st; st = from->machines->next(cur)) {
        Status *fresh = Status::allocate();
        fresh->machine_name = st->machine_name;
        // A machine name that cannot be resolved still gets its status, so the count and the
        // indexes match the manager's list.
        if (ZvMachine *m = Machine::find_machine(st->machine_name.c_str())) fresh->machine(m);
        // 0 marks a machine with nothing filed yet; verifyJobStatus does not ask machines with
        // this code.
        fresh->state_code = 0;
        own->machines->append(fresh);
    }
    own->machine_count = own->machines.count();
    UiLink<Node> *oc = nullptr, *fc = nullptr;
    Node *on = own->nodes->first(oc), *fn = from->nodes->first(fc);
    // Nodes, and tasks within them, are matched by position, which relies on both copies listing
    // them in the same order. The walk ends with the shorter list.
    for (; on && fn; on = own->nodes->next(oc), fn = from->nodes->next(fc)) {
        // Swapping avoids a copy. The step's former usages end up in the manager's copy and go
        // when that scratch record does.
        on->machine_usages.swap(fn->machine_usages);
        UiLink<Task> *ot = nullptr, *ft = nullptr;
        Task *a = on->tasks->first(ot), *b = fn->tasks->first(ft);
        for (; a && b; a = on->tasks->next(ot), b = fn->tasks->next(ft)) a->instances.swap(b->instances);
    }
}

// The administrator's preempt mark an order may end with: 0 or 1, or -1 when the order (of an
// older manager) ends before it.
int optionalMark(ZvStream &s) {
    // -1 stays in place unless a value is read, and callers take it as leave the mark alone. The
    // field must be the last one in its record.
    int mark = -1;
    if (s.route(mark)) return mark;
    // Running out of data is expected here. The failure must be cleared so that the stream can
    // still skip the record and carry the answer.
    s.clearFailed();
    return -1;
}

}  // namespace

// Takes a start order: the step is found and locked, the manager's copy is read, its placement is
// taken over, and the step becomes pending before any node is contacted. The result is 0 only if
// the id or the copy could not be read. A refusal is a handled order: it is answered with -1 and
// returns 1.
int JmDaemon::jobStartCommand(ZvStream &s) {
    s.decode();
    string id;
    if (!s.route(id)) {
        dprintfx(D_ALWAYS, 0, "JOB_START: Cannot receive step id from CM.\n");
        return 0;
    }
    dprintfx(D_ALWAYS, 0, "JOB_START: Step id %s received from CM.\n", id.c_str());
    // The copy is decoded under a different route flag. The old one is put back before the read is
    // judged, so the failing path restores it too.
    unsigned int saved = s.routeFlag();
    s.setRouteFlag(0x32000003);
    int answer = -1;
    ScheddStep *ss = findScheddStep(id, "jobStartCommand->findStep");
    // Locked by hand, because the lock is held through the rest of the order. Each return from
    // here on must go through finish.
    if (ss) ss->stepLock().lock();
    bool accepted = false;
    if (ss && ss->step()) {
        if (ss->jobRecord() && ss->jobRecord()->arriving) {
            // Its executables are still coming: the job is not there yet for the manager.
            dprintfx(D_ALWAYS, 0, "JOB_START: Step %s has not finished arriving; start order refused.\n",
                     id.c_str());
        } else if (ss->step()->state_code == Step::STATE_IDLE) {
            // Idle is the one state a start is accepted in. It is only noted for now, since the
            // rest of the record has to be read first.
            accepted = true;
        } else {
            dprintfx(D_ALWAYS, 0, "JOB_START:  CM sent start order for Step %s whose state is %s.\n",
                     id.c_str(), Step::stateName(ss->step()->state_code));
            dprintfx(D_ALWAYS, 0, "JOB_START:  ScheddReset is being sent to CM.\n");
            // A start for a step that is not idle shows that the manager's picture differs from
            // the daemon's.
            resetCM();
        }
    } else {
        dprintfx(D_ALWAYS, 0, "JOB_START:  Step %s cannot be found in Schedd.\n", id.c_str());
        reportRemovedId(id);
    }
    // The manager's copy goes into a scratch step, never straight into the daemon's own.
    ScratchRecord scratch(ZV_STEP_TYPE);
    // The copy is read even when the order is already refused: the stream must be past this record
    // before the answer is written.
    bool read = scratch.decode(s) && s.skiprecord();
    s.setRouteFlag(saved);
    // Unlock first, then release, as the lock lives in the step and the reference may be the last
    // one. An unknown step has neither.
    auto finish = [&] {
        if (ss) {
            ss->stepLock().unlock();
            ss->rel_stepRef("void JmDaemon::jobStartCommand(ZvStream&)");
        }
    };
    if (!read) {
        dprintfx(D_ALWAYS, 0, "JOB_START: Cannot receive step from CM.\n");
        finish();
        return 0;
    }
    auto reply = [&](int v) {
        s.encode();
        // route takes a variable it can also read into, so the value needs a local copy.
        int a = v;
        return s.route(a) && s.endofrecord(true);
    };
    if (!accepted) {
        reply(-1);
        finish();
        return 1;
    }
    Step *step = ss->step();
    Step *from = static_cast<Step *>(scratch.record());
    takePlacement(step, from);
    // The indexes used from here on refer to the new statuses, so the list is rebuilt right after
    // the placement changed.
    ss->createMachineList();
    ss->trackRuns();
    dprintfx(D_ALWAYS, 0, "JOB_START: Step %s on (%d) servers:\n", id.c_str(), ss->machineCount());
    dprintfx(D_ALWAYS, 0, "JOB_START: Step %s was dispatched at %s.\n", id.c_str(),
             OutboundStepTransAction::timeText(step->dispatch_time).c_str());
    // Interactive steps are exempt from the check on the master task's machine.
    bool master_lost = !ss->interactive() && !step->verifyMasterMachine();
    if (master_lost) {
        // Both lists go to the log; the step is refused as a drained daemon refuses it.
        string listed, assigned;
        UiLink<Status> *sc = nullptr;
        for (Status *st = step->machines->first(sc); st; st = step->machines->next(sc))
            listed += " " + st->machine_name;
        UiLink<Node> *nc = nullptr;
        for (Node *n = step->nodes->first(nc); n; n = step->nodes->next(nc)) {
            UiLink<NodeMachineUsage> *uc = nullptr;
            for (NodeMachineUsage *u = n->machine_usages->first(uc); u; u = n->machine_usages->next(uc))
                assigned += " " + u->machine_name;
        }
        dprintfx(D_ALWAYS, 0,
                 "JOB_START: Step %s: the machine of its master task is not among its machines; rejected.\n",
                 id.c_str());
        dprintfx(D_ALWAYS, 0, "JOB_START: Step %s machine list:%s\n", id.c_str(), listed.c_str());
        dprintfx(D_ALWAYS, 0, "JOB_START: Step %s assigned machines:%s\n", id.c_str(), assigned.c_str());
    } else if (scheddState() != 0 || shuttingDown()) {
        dprintfx(D_ALWAYS, 0, "JOB_START: Step %s rejected. Schedd flushed or drained.\n", id.c_str());
    }
    // Both refusals share one way out: the manager gets -1, and the placement taken over above is
    // undone.
    if (master_lost || scheddState() != 0 || shuttingDown()) {
        reply(-1);
        step->removeDispatchData();
        step->machines->clearList();
        step->mplID(-1);
        // The statuses were just cleared, so the machine list must be rebuilt before anyone goes
        // by index again.
        ss->createMachineList();
        // When the daemon is drained but not stopping, an interactive step is ended as NOTRUN,
        // since a session is waiting for it. A batch step keeps its state and the manager is told
        // REJECTED.
        if (!master_lost && ss->interactive() && !shuttingDown()) {
            // The waiting session learns that its step will not run here.
            dprintfx(D_ALWAYS, 0, "%s state change %s(old)->%s(cur)->%s(new)\n", id.c_str(),
                     Step::stateName(step->prev_state), Step::stateName(step->state_code),
                     Step::stateName(Step::STATE_NOTRUN));
            step->prev_state = step->state_code;
            requeueStep(ss, Step::STATE_NOTRUN);
            // Stored before the session is told, so the news does not run ahead of the record.
            storeStep(ss, "int JmDaemon::jobStartCommand(ZvStream&)");
            tellAPI(ss);
        } else {
            tellCM(ss, Step::STATE_REJECTED);
        }
        finish();
        return 1;
    }
    // 1 means pending and ready for its nodes, -2 that the dispatch could not be stored. The
    // manager sees just 1 or -1, so in the -2 case the VACATED report below has to follow.
    answer = markStepPending(ss, ss->machineCount());
    reply(answer == 1 ? 1 : -1);
    if (answer == -2) {
        // Its dispatch is not stored: the step stays Idle and no node hears of it. The manager
        // frees the machines and offers the step again.
        int dispatch = step->dispatch_time;
        step->machines->clearList();
        step->mplID(-1);
        ss->createMachineList();
        // The report carries the time of the dispatch being given up.
        tellCM(ss, Step::STATE_VACATED, dispatch);
    }
    if (answer == 1) {
        // Such a step becomes pending and is acknowledged like any other, but no start order is
        // queued for its machines.
        if (step->flags() & Step::NO_ALLOCATE) {
            dprintfx(D_SCHEDD, 0, "JOB_START: Step %s starting remove for NO_ALLOCATE job.\n", id.c_str());
        } else {
            // Start orders are queued last, after the pending state was accepted and the manager
            // answered. A machine that cannot be resolved is logged and skipped, and the others
            // still get theirs.
            for (int i = 0; i < ss->machineCount(); i++) {
                ZvMachine *m = ss->machineAt(i);
                if (!m) {
                    dprintfx(D_ALWAYS, 0, "JOB_START: Step %s unable to queue job start to %s.\n", id.c_str(),
                             ss->machineName(i).c_str());
                    continue;
                }
                m->queueTransaction("startd", 0, new JobStartOutboundTransaction(ss, i), SOCKET_STREAM);
            }
        }
    }
    finish();
    return 1;
}

// Changes the step's flags and, if sent, its preempt mark, stores them and acknowledges. An order
// that cannot be read returns 0 without an acknowledgement; otherwise the manager gets 1 or 0 and
// the method returns 1.
int JmDaemon::jobFlagsCommand(ZvStream &s) {
    s.decode();
    string id;
    int flags = 0;
    if (!s.route(id)) {
        dprintfx(D_ALWAYS, 0, "JOB_FLAGS: Cannot receive stepid from CM.\n");
        return 0;
    }
    if (!s.route(flags)) {
        dprintfx(D_ALWAYS, 0, "JOB_FLAGS: Step %s cannot receive flags from CM.\n", id.c_str());
        return 0;
    }
    // The administrator's preempt mark follows when the manager changed it; an order without it
    // ends the record there.
    int mark = optionalMark(s);
    if (!s.skiprecord()) {
        dprintfx(D_ALWAYS, 0, "JOB_FLAGS: Step %s cannot receive flags from CM.\n", id.c_str());
        return 0;
    }
    dprintfx(D_SCHEDD, 0, "JOB_FLAGS: Step %s new flags %d.\n", id.c_str(), flags);
    // 1: stored (or the step is gone); 0: not stored, the manager sends it again.
    int stored = 1;
    ScheddStep *ss = findScheddStep(id, "jobFlagsCommand->findStep");
    if (!ss) {
        dprintfx(D_ALWAYS, 0, "JOB_FLAGS: Cannot find step %s. Sending REMOVED to CM.\n", id.c_str());
        reportRemovedId(id);
    } else {
        {
            std::lock_guard<StepLock> g(ss->stepLock());
            Step *step = ss->step();
            // Both old values are kept before anything changes, since a failed store has to bring
            // back both.
            unsigned int kept = step->flags();
            int kept_mark = step->user_preempted;
            int st = step->state_code;
            // An ended step, or one being removed, takes no new flags. The answer stays 1, so the
            // manager has no reason to repeat the order.
            if (st == Step::STATE_REMOVED || st == Step::STATE_COMPLETED ||
                st == Step::STATE_REMOVE_PENDING) {
                dprintfx(D_ALWAYS, 0, "JOB_FLAGS: Step %s is REMOVED or COMPLETED.\n", id.c_str());
                // An end not stored yet is reported once it is.
                if (!storeWaits(ss)) tellCM(ss, Step::STATE_REMOVED);
            } else {
                requeueStepFlags(ss, static_cast<unsigned int>(flags));
                // -1 means the order carried no mark and the present one stays. Any other value
                // that is not negative is reduced to 0 or 1.
                if (mark >= 0) {
                    step->user_preempted = mark ? 1 : 0;
                    dprintfx(D_SCHEDD, 0, "JOB_FLAGS: Step %s %s.\n", id.c_str(),
                             mark ? "preempted by an administrator" : "no longer held preempted");
                }
                if (storeStep(ss, "void JmDaemon::jobFlagsCommand(ZvStream&)") < 0) {
                    dprintfx(D_ALWAYS, 0, "JOB_FLAGS: Step %s cannot store new flags. errno = %d (%s)\n",
                             id.c_str(), errno, strerror(errno));
                    // Memory must not run ahead of the stored record. The old flags go back the
                    // same way the new ones came, and the answer 0 asks for the order again.
                    requeueStepFlags(ss, kept);
                    step->user_preempted = kept_mark;
                    stored = 0;
                }
            }
        }
        // The guard's block has ended, so the lock is free before the reference goes.
        ss->rel_stepRef("void JmDaemon::jobFlagsCommand(ZvStream&)");
    }
    s.encode();
    // Written after the step is unlocked, so a slow connection to the manager does not hold the
    // step.
    if (!s.route(stored) || !s.endofrecord(true))
        dprintfx(D_ALWAYS, 0, "JOB_FLAGS: Error sending ack to CM for step %s.\n", id.c_str());
    return 1;
}

// Follows the pattern of jobFlagsCommand for a single value: change, store, undo on failure,
// acknowledge.
int JmDaemon::jobPrioCommand(ZvStream &s) {
    s.decode();
    string id;
    int prio = 0;
    if (!s.route(id)) {
        dprintfx(D_ALWAYS, 0, "PRIO: Cannot receive stepid from CM.\n");
        return 0;
    }
    if (!s.route(prio) || !s.skiprecord()) {
        dprintfx(D_ALWAYS, 0, "PRIO: Step %s cannot receive priority from CM.\n", id.c_str());
        return 0;
    }
    dprintfx(D_SCHEDD, 0, "PRIO: Step %s new priority %d.\n", id.c_str(), prio);
    int stored = 1;
    ScheddStep *ss = findScheddStep(id, "jobPrioCommand->findStep");
    if (!ss) {
        dprintfx(D_ALWAYS, 0, "PRIO: Cannot find step %s. Sending Step::STATE_REMOVED to CM.\n", id.c_str());
        reportRemovedId(id);
    } else {
        {
            std::lock_guard<StepLock> g(ss->stepLock());
            Step *step = ss->step();
            int st = step->state_code;
            if (st == Step::STATE_REMOVED || st == Step::STATE_COMPLETED ||
                st == Step::STATE_REMOVE_PENDING) {
                dprintfx(D_ALWAYS, 0, "PRIO: Step %s is REMOVED or COMPLETED.\n", id.c_str());
                // An end not stored yet is reported once it is.
                if (!storeWaits(ss)) tellCM(ss, Step::STATE_REMOVED);
            } else {
                // With priority 50 and an order for 80, a failed store puts 50 back and answers 0;
                // otherwise 80 stays and the answer is 1.
                int old = step->user_priority;
                step->user_priority = prio;
                if (storeStep(ss, "void JmDaemon::jobPrioCommand(ZvStream&)") < 0) {
                    dprintfx(D_ALWAYS, 0, "PRIO: %s can not store new priority of %d. errno = %d (%s)\n",
                             id.c_str(), prio, errno, strerror(errno));
                    step->user_priority = old;
                    stored = 0;
                }
            }
        }
        ss->rel_stepRef("void JmDaemon::jobPrioCommand(ZvStream&)");
    }
    s.encode();
    if (!s.route(stored) || !s.endofrecord(true))
        dprintfx(D_ALWAYS, 0, "PRIO: Cannot send acknowledgement to the central manager for step %s.\n",
                 id.c_str());
    return 1;
}

// Unlike the flag and priority orders, this one is answered even when it cannot be read: a read
// error or an empty id gives -1, and the method itself returns 1 in every case. A step that is not
// found counts as removed already and is answered with 1.
int JmDaemon::jobRemoveCommand(ZvStream &s) {
    s.decode();
    string id, user;
    int answer = 1;
    if (!s.route(id)) {
        dprintfx(D_ALWAYS, 0, "REMOVE_STEP: Error receiving step id from CM.\n");
        answer = -1;
    } else if (!s.route(user) || !s.skiprecord()) {
        dprintfx(D_ALWAYS, 0, "REMOVE_STEP: Error receiving user name from CM.\n");
        answer = -1;
    } else if (id.empty()) {
        dprintfx(D_FULLDEBUG, 0, "REMOVE_STEP: Step id sent by CM was NULL. Sending CM -1 ack.\n");
        answer = -1;
    }
    bool unknown = false;
    if (answer == 1) {
        dprintfx(D_SCHEDD, 0, "REMOVE_STEP: Step %s queueing remove.\n", id.c_str());
        ScheddStep *ss = findScheddStep(id, "jobRemoveCommand->findStep");
        if (!ss) {
            dprintfx(D_SCHEDD, 0, "REMOVE_STEP: No ScheddStep found for step %s.\n", id.c_str());
            dprintfx(D_SCHEDD, 0, "REMOVE_STEP: Assuming step %s already removed.\n", id.c_str());
            unknown = true;
        } else {
            {
                // 0: not stored, the step stays as it was (the manager sends the order again).
                std::lock_guard<StepLock> g(ss->stepLock());
                // The result of the removal becomes the answer to the manager, replacing the 1 set
                // at the start.
                answer = removeByOrder(ss, user, "REMOVE_STEP: No user name stored for cancelled step %s.\n");
            }
            ss->rel_stepRef("void JmDaemon::jobRemoveCommand(ZvStream&)");
        }
    }
    s.encode();
    s.route(answer) && s.endofrecord(true);
    // The acknowledgement of this order goes out first, and the separate report about the missing
    // step follows it.
    if (unknown) reportRemovedId(id);
    return 1;
}

// Ends a step the manager has judged not runnable. Unreadable input is answered with -1; an
// unknown step, or one that has ended, is answered with 1 and left alone.
int JmDaemon::jobNotrunCommand(ZvStream &s) {
    s.decode();
    string id, messages;
    int answer = 1;
    if (!s.route(id)) {
        dprintfx(D_ALWAYS, 0, "NOT_RUN: Cannot receive stepid from CM.\n");
        answer = -1;
    } else if (!s.route(messages) || !s.skiprecord()) {
        dprintfx(D_ALWAYS, 0, "NOT_RUN: Cannot receive messages from CM.\n");
        answer = -1;
    }
    if (answer == 1) {
        dprintfx(D_FULLDEBUG, 0, "NOT_RUN: Received messages: %s", messages.c_str());
        dprintfx(D_SCHEDD, 0, "NOT_RUN: Marking step %s \"not runnable\".\n", id.c_str());
        ScheddStep *ss = findScheddStep(id, "void JmDaemon::jobNotrunCommand(ZvStream&)");
        if (ss) {
            {
                std::lock_guard<StepLock> g(ss->stepLock());
                Step *step = ss->step();
                int st = step->state_code;
                // A step that has ended already stays as it ended.
                if (st != Step::STATE_COMPLETED && st != Step::STATE_REMOVED && st != Step::STATE_NOTRUN) {
                    // Code and messages must be set before completeStep runs, because
                    // notRunnableBody prints these messages as the reason. They are appended, so
                    // earlier messages stay.
                    step->completion_code = Step::COMPLETION_NOT_RUN;
                    step->negotiator_messages += messages;
                    // The manager ordered this end itself. The mark has to be set before
                    // completeStep for it to count there.
                    ss->markCmNeedNotBeTold();
                    completeStep(ss, Step::STATE_NOTRUN);
                }
            }
            ss->rel_stepRef("void JmDaemon::jobNotrunCommand(ZvStream&)");
        }
    }
    s.encode();
    s.route(answer) && s.endofrecord(true);
    return 1;
}

// Completes a whole job by taking each of its steps to an end or towards one. The result is -1 if
// the job is unknown, already completing or from another submission, or if a step has no record
// here, and otherwise 0. The reference from findJob must be released on every way out.
int JmDaemon::completeJobCommand(const string &job_id, int submitted) {
    ScheddJob *r = findJob(job_id);
    if (!r) {
        dprintfx(D_ALWAYS, 0, "CompleteJobCmd: Cannot find ScheddJob for job %s.\n", job_id.c_str());
        return -1;
    }
    const char *tag = "int JmDaemon::completeJobCommand(string&, time_t)";
    Job *job = r->job();
    stopHeartbeat(job_id);
    if (r->completing) {
        dprintfx(D_SCHEDD, 0, "CompleteJobCmd: Job %s is in the process of being completed.\n",
                 job_id.c_str());
        r->rel_ref(tag);
        return -1;
    }
    if (!job) {
        dprintfx(D_ALWAYS, 0, "CompleteJobCmd: Cannot locate job with id=%s.\n", job_id.c_str());
        r->rel_ref(tag);
        return -1;
    }
    // The submission time tells apart two jobs that carry the same id. A caller that passes 0
    // skips this comparison.
    if (submitted != 0 && submitted != job->submit_time) {
        dprintfx(D_ALWAYS, 0, "CompleteJobCmd: found wrong job with id=%s submission time %s.\n",
                 job_id.c_str(), OutboundStepTransAction::timeText(job->submit_time).c_str());
        r->rel_ref(tag);
        return -1;
    }
    // From here on, another call for the same job is turned away above with -1.
    r->completing = true;
    int result = 0;
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        ScheddStep *ss = findScheddStep(s->id(), tag);
        if (!ss) {
            dprintfx(D_ALWAYS, 0, "CompleteJobCmd: Cannot find ScheddStep for step %s.\n", s->id().c_str());
            result = -1;
            break;
        }
        {
            std::lock_guard<StepLock> g(ss->stepLock());
            int st = s->state_code;
            if (st == Step::STATE_REMOVED || st == Step::STATE_COMPLETED || st == Step::STATE_NOTRUN) {
                // Ended already: it stays as it ended.
            } else if (st == Step::STATE_REMOVE_PENDING) {
                // A removal already under way is finished here without another order to the nodes.
                removeStep(ss);
            } else {
                // The state changes before the orders are queued, so an answer from a node finds
                // the step waiting for completion.
                requeueStep(ss, Step::STATE_COMPLETE_PENDING);
                dprintfx(D_ALWAYS, 0, "CompleteJobCmd: Sending step %s to %d machines.\n", ss->id().c_str(),
                         ss->machineCount());
                // With no machines there is no node whose answer could end the step, so it ends
                // here.
                if (ss->machineCount() == 0) completeStep(ss, Step::STATE_REMOVED);
                for (int i = 0; i < ss->machineCount(); i++) {
                    ZvMachine *m = ss->machineAt(i);
                    if (!m) {
                        dprintfx(D_ALWAYS, 0, "CompleteJobCmd: Unable to queue CompleteJobCmd to %s.\n",
                                 ss->machineName(i).c_str());
                        // An unresolved machine does not keep the others from getting their order.
                        continue;
                    }
                    m->queueTransaction("startd", 0, new CompleteJobOutboundTransaction(ss, i),
                                        SOCKET_STREAM);
                    dprintfx(D_SCHEDD, 0, "CompleteJobCmd: Sending CompleteJobCmd to %s.\n",
                             m->name().c_str());
                }
            }
        }
        ss->rel_stepRef(tag);
    }
    // Steps that had all ended (not run, kept for their session) end the job now.
    if (result == 0 && jobEnded(job)) endJobLater(r);
    // endJobLater takes a reference of its own for the queued record, so this one can go.
    r->rel_ref(tag);
    return result;
}

// Serves both orders, which differ in the fields read, the target state and the transaction sent.
// A preempt order also carries the preempting step's id and perhaps a mark. An unreadable id
// returns 0 without an acknowledgement.
int JmDaemon::jobPreemptCommand(ZvStream &s, bool preempt) {
    const char *word = preempt ? "PREEMPT" : "RESUME";
    const char *fn = preempt ? "void JmDaemon::jobPreemptCommand(ZvStream&)"
                             : "void JmDaemon::jobResumeCommand(ZvStream&)";
    dprintfx(D_SCHEDD, 0, "%s command received.\n", word);
    s.decode();
    string id, by;
    if (!s.route(id)) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot receive stepid from CM.\n", word);
        return 0;
    }
    if (preempt && !s.route(by)) {
        dprintfx(D_ALWAYS, 0, "PREEMPT: Step %s cannot receive preempting step id from CM.\n", id.c_str());
        return 0;
    }
    // Whether an administrator preempts it follows the preempting step; an older manager ends
    // the record before it.
    int mark = preempt ? optionalMark(s) : -1;
    s.skiprecord();
    if (preempt)
        dprintfx(D_SCHEDD, 0, "Got PREEMPT command for step %s, preempting step %s.\n", id.c_str(),
                 by.c_str());
    else
        dprintfx(D_SCHEDD, 0, "Got RESUME command for step %s.\n", id.c_str());
    // 1: stored, or nothing to store (the step is gone or not running); 0: not stored. Answered
    // after the store: the manager tells an administrator's command once it is here.
    int stored = 1;
    ScheddStep *ss =
        findScheddStep(id, preempt ? "jobPreemptCommand->findStep" : "jobResumeCommand->findStep");
    if (!ss) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot find step %s. Sending Step::STATE_REMOVED to CM.\n", word,
                 id.c_str());
        reportRemovedId(id);
    } else {
        {
            std::lock_guard<StepLock> g(ss->stepLock());
            Step *step = ss->step();
            // The states listed have nothing to preempt or resume: the step is idle, over, or on
            // its way out. They leave the answer at 1, so the manager does not repeat the order.
            // All other states take the change.
            switch (step->state_code) {
                case Step::STATE_IDLE:
                case Step::STATE_COMPLETE_PENDING:
                case Step::STATE_REMOVE_PENDING:
                case Step::STATE_VACATE_PENDING:
                case Step::STATE_COMPLETED:
                case Step::STATE_REMOVED:
                    dprintfx(D_SCHEDD, 0,
                             preempt ? "PREEMPT: Step %s not running.  Unable to preempt.\n"
                                     : "RESUME: Step %s not running or preempted.  Unable to resume.\n",
                             id.c_str());
                    break;
                default: {
                    // All that the order overwrites is saved first, so that a failed store can put
                    // the step back exactly.
                    int was = step->state_code, prev = step->prev_state, kept_mark = step->user_preempted;
                    string kept_by = step->preemptingStepId;
                    requeueStep(ss, preempt ? Step::STATE_PREEMPT_PENDING : Step::STATE_RESUME_PENDING);
                    // A resume reads no preempting step, so this clears the id left by the
                    // preemption.
                    step->preemptingStepId = by;
                    // A resumed step is nobody's preempted step any more.
                    if (!preempt)
                        step->user_preempted = 0;
                    else if (mark >= 0)
                        step->user_preempted = mark ? 1 : 0;
                    // Stored before its nodes hear of it; not stored, the step goes on as it was and
                    // the manager sends the order again.
                    if (storeStepRecord(ss, fn, false) < 0) {
                        dprintfx(D_ALWAYS, 0, "%s: Step %s cannot be stored. errno = %d (%s)\n", word,
                                 id.c_str(), errno, strerror(errno));
                        // prev_state is put back after requeueStep, so the old value stands
                        // whatever that call does to it. A running step whose preemption is not
                        // stored is running again, no node gets an order, and the answer is 0.
                        requeueStep(ss, was);
                        step->prev_state = prev;
                        step->preemptingStepId = kept_by;
                        step->user_preempted = kept_mark;
                        stored = 0;
                        break;
                    }
                    // Reached only after a successful store, because the break above leaves the
                    // switch.
                    settleStored(ss, false);
                    // Should the daemon stop between the store and these orders,
                    // resendPreemptOrders queues them again at the next start from the stored
                    // pending state.
                    for (int i = 0; i < ss->machineCount(); i++) {
                        ZvMachine *m = ss->machineAt(i);
                        if (!m) continue;
                        OutboundTransAction *t = preempt ? static_cast<OutboundTransAction *>(
                                                               new StartdPreemptOutboundTransaction(ss, i))
                                                         : new StartdResumeOutboundTransaction(ss, i);
                        m->queueTransaction("startd", 0, t, SOCKET_STREAM);
                    }
                }
            }
        }
        ss->rel_stepRef(fn);
    }
    s.encode();
    // The answer goes out with the step unlocked. If it cannot be sent, that is logged and the
    // change stays in force.
    if (!s.route(stored) || !s.endofrecord(true))
        dprintfx(D_ALWAYS, 0, "%s: Error sending ack to CM for step %s.\n", word, id.c_str());
    return 1;
}
