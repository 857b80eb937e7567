#include "StepReportTransAction.h"

#include <algorithm>
#include <ctime>

#include "GroupRec.h"
#include "JobNotRunCommand.h"
#include "JobRemovedCommand.h"
#include "Scheduler.h"
#include "UserRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "mail/LocalMailer.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "sched/JobStartPreemptCollection.h"
#include "sched/RejectQueue.h"
#include "sched/RejectedStepMach.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"

struct StepReportTransAction::Names {
    int report;
    const char *word;       // "JobStarted"
    const char *shortName;  // in the queue lock traces
    bool carriesDispatch;   // read from senders past version 5
    bool checksDispatch;
    const char *refusal;
};

namespace {
string timeText(int t) {
    if (t == 0) return string("UNKNOWN");
    time_t tt = t;
    struct tm tmv;
    char buf[64];
    localtime_r(&tt, &tmv);
    strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tmv);
    return string(buf);
}
}  // namespace

const StepReportTransAction::Names &StepReportTransAction::names(int report) {
    static const Names table[] = {
        {114, "JobStarting", "JobStartingCommand::do_command", false, false,
         "Step %s not found in resume pending state by JobStarting command.\n"},
        {9, "JobStarted", "JobStartedCommand::do_command", true, true,
         "Step %s not found in pending queue by JobStarted command.\n"},
        {10, "JobCompleted", "JobCompletedCommand::do_command", true, true,
         "Step %s found neither pending, starting, running, preempted, preempt pending, resume pending, nor "
         "remove pending by JobCompleted command.\n"},
        {12, "JobVacated", "JobVacatedCommand::do_command", true, true,
         "Step %s found neither pending, starting, running, preempt pending, preempted, nor resume pending "
         "by "
         "JobVacated command.\n"},
        {8, "JobRemoved", "JobRemovedCommand::do_command", true, false,
         "Step %s found already completed by JobRemoved command.\n"},
        {11, "JobRejected", "JobRejectedCommand::do_command", true, true,
         "Step %s found to be not pending or running by JobRejected command.\n"},
        // The job queue daemon writes a dispatch time after the id of these two; it decides nothing.
        {98, "JobPreempted", "JobPreemptedCommand::do_command", true, false,
         "Step %s not found in preempt pending state by JobPreempted command.\n"},
        {99, "JobResumed", "JobResumedCommand::do_command", true, false,
         "Step %s not found in resume pending state by JobResumed command.\n"},
    };
    for (const Names &n : table)
        if (n.report == report) return n;
    return table[0];
}

bool StepReportTransAction::accepts(int st) const {
    switch (report_) {
        case 114:
            return st == Step::STATE_RESUME_PENDING;
        case 9:
            return st == Step::STATE_PENDING || st == Step::STATE_STARTING;
        case 10:
            return st == Step::STATE_PENDING || st == Step::STATE_STARTING || st == Step::STATE_RUNNING ||
                   st == Step::STATE_REMOVE_PENDING || st == Step::STATE_VACATE_PENDING ||
                   st == Step::STATE_PREEMPTED || st == Step::STATE_PREEMPT_PENDING ||
                   st == Step::STATE_RESUME_PENDING;
        case 12:
        case 11:
            return st == Step::STATE_PENDING || st == Step::STATE_STARTING || st == Step::STATE_RUNNING ||
                   st == Step::STATE_VACATE_PENDING || st == Step::STATE_PREEMPTED ||
                   st == Step::STATE_PREEMPT_PENDING || st == Step::STATE_RESUME_PENDING;
        case 8:
            return st != Step::STATE_COMPLETED && st != Step::STATE_CANCELED && st != Step::STATE_NOTRUN;
        case 98:
            return st == Step::STATE_PREEMPT_PENDING;
        case 99:
            return st == Step::STATE_RESUME_PENDING;
        default:
            return false;
    }
}

int StepReportTransAction::do_command() {
    const Names &n = names(report_);
    cm *c = cm::thecm;
    dprintfx(D_FULLDEBUG, 0, "Got %s command\n", n.word);
    stream_->decode();
    string id;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "Cannot receive stepid for %s command\n", n.word);
        return status_ = 0;
    }
    if (n.carriesDispatch && remoteVersion() > 5 && !stream_->route(dispatch_time_)) {
        dprintfx(D_ALWAYS, 0, "Cannot receive dispatch_time for step %s %s command\n", id.c_str(), n.word);
        return status_ = 0;
    }
    if (report_ == 10) {
        dprintfx(D_FULLDEBUG, 0, "Got JobCompleted command for %s\n", id.c_str());
        if (!stream_->route(completion_code_)) {
            dprintfx(D_ALWAYS, 0, "Cannot receive JobCompleted completion code for step %s\n", id.c_str());
            completion_code_ = 1000;
        }
    }
    if (report_ == 11 && !stream_->route(rejecting_machine_)) {
        dprintfx(D_ALWAYS, 0, "Cannot receive rejecting machine name for JobRejected command for step %s\n",
                 id.c_str());
        return status_ = 0;
    }
    // The machine's reason follows its name; a sender that does not write it ends the record there.
    if (report_ == 11 && !stream_->route(rejection_reason_)) {
        rejection_reason_ = "";
        stream_->clearFailed();
    }
    // Read to the record's end: the answer must be the only thing the sender reads back.
    stream_->skiprecord();
    stream_->encode();
    int one = 1;
    if (stream_->route(one)) stream_->endofrecord(true);
    status_ = 1;

    if (report_ == 114 || report_ == 9 || report_ == 98 || report_ == 99)
        dprintfx(D_FULLDEBUG, 0, "Got %s command for %s errorCode %d \n", n.word, id.c_str(), 0);
    else if (report_ == 11) {
        dprintfx(D_FULLDEBUG, 0, "Got JobRejected command for %s on machine %s\n", id.c_str(),
                 rejecting_machine_.c_str());
        if (rejecting_machine_.empty())
            dprintfx(D_ALWAYS, 0,
                     "Rejecting machine name associated with JobRejectedCommand is NULL, will attempt to "
                     "continue\n");
    } else if (report_ != 10)
        dprintfx(D_FULLDEBUG, 0, "Got %s command for %s\n", n.word, id.c_str());

    // Every report looks the step up under "Update Queues": a step's job, which owns it, ends only
    // under that lock, so the step found stays while the report works on it.
    c->lockQueues(n.shortName);
    cmStep *s = c->findStep(id);
    if (!s) {
        dprintfx(D_ALWAYS, 0, "Step %s not found by %s command.\n", id.c_str(), n.word);
        c->unlockQueues(n.shortName);
        return 1;
    }
    bool applied = false;
    {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        cmMachine *from = scheddMachine();
        if (s->schedd_machine != from && purgeOfLostDaemon(s)) {
            // The purge program reports a step of a fenced daemon that is gone: taken as decided.
            dprintfx(D_ALWAYS, 0,
                     "%s command for step %s of the schedd on %s, which is down, taken from %s.\n", n.word,
                     id.c_str(), s->schedd_machine ? s->schedd_machine->name().c_str() : "",
                     peerText().c_str());
            if (accepts(s->state_code)) {
                apply(s);
                applied = true;
            } else {
                dprintfx(D_ALWAYS, 0, n.refusal, id.c_str());
            }
        } else if (s->schedd_machine != from) {
            // Only the step's own job queue daemon may move it.
            dprintfx(D_ALWAYS, 0,
                     "%s command for step %s from %s ignored: the step belongs to the schedd on %s.\n",
                     n.word, id.c_str(), from ? from->name().c_str() : "",
                     s->schedd_machine ? s->schedd_machine->name().c_str() : "");
        } else if (n.checksDispatch && remoteVersion() > 5 && s->dispatch_time != dispatch_time_) {
            dprintfx(D_ALWAYS, 0, "Step %s dispatch time, %s, differs from dispatch time in command, %s.\n",
                     id.c_str(), timeText(s->dispatch_time).c_str(), timeText(dispatch_time_).c_str());
        } else if (!accepts(s->state_code)) {
            dprintfx(D_ALWAYS, 0, n.refusal, id.c_str());
        } else {
            apply(s);
            applied = true;
        }
        s->contextUnLock();
    }
    if (applied) tellCollection(s);
    if (report_ == 9 && s->state_code == Step::STATE_RUNNING) {
        // Steps of the user or group set aside at their queue limits may come in now.
        c->letIn(s->user_rec);
        c->letIn(s->group_rec);
    }
    c->unlockQueues(n.shortName);
    sendMail();
    return 1;
}

bool StepReportTransAction::purgeOfLostDaemon(cmStep *s) const {
    if (report_ != 8 || !stream_ || !stream_->authenticated()) return false;
    if (stream_->uid() != 0 && !stream_->isZelvaneAdministrator()) return false;
    // The daemon's flags are read under "Update Queues", which every change of them holds.
    return s->schedd_machine && !s->schedd_machine->scheddUp();
}

void StepReportTransAction::apply(cmStep *s) {
    cm *c = cm::thecm;
    switch (report_) {
        case 114:
            c->dequeue_step(s);
            s->changeState(Step::STATE_STARTING);
            c->enqueue_step(s);
            break;
        case 9:
            c->dequeue_step(s);
            s->changeState(Step::STATE_RUNNING);
            if (s->start_time == 0) s->start_time = static_cast<int>(ZvClock::seconds());
            c->enqueue_step(s);
            c->requestCycle();
            break;
        case 10: {
            s->completion_code = completion_code_;
            bool dump = dprintf_flag_is_set(D_QUEUE);
            if (dump) {
                dprintfx(D_QUEUE, 0, "Completing step %s\n", s->id().c_str());
                dprintfx(D_QUEUE, 0, "\n");
                dprintfx(D_QUEUE, 0, "Queues before completing step\n");
                c->show_queues(s);
                dprintfx(D_QUEUE, 0, "\n");
            }
            c->dequeue_step(s);
            endSequence(s, Step::STATE_COMPLETED);
            if (dump) {
                dprintfx(D_QUEUE, 0, "\n");
                dprintfx(D_QUEUE, 0, "Queues after completing step\n");
                c->show_queues(s);
                dprintfx(D_QUEUE, 0, "\n");
            }
            break;
        }
        case 12:
            c->dequeue_step(s);
            s->transform_pending = 1;
            endSequence(s, Step::STATE_IDLE);
            break;
        case 11:
            c->dequeue_step(s);
            if (!c->external_scheduler) recordRejection(s);
            if (refused_home_ && s->schedd_machine) {
                endSequence(s, Step::STATE_NOTRUN);
                s->schedd_machine->queueTransaction(
                    "schedd", 0, new JobNotRunCommand(s->id(), s->negotiator_messages), SOCKET_STREAM);
                dprintfx(D_ALWAYS, 0,
                         "Sent JobNotRunCommand to schedd on %s for step %s of another cluster.\n",
                         s->schedd_machine->name().c_str(), s->id().c_str());
                break;
            }
            endSequence(s, Step::STATE_IDLE);
            break;
        case 8: {
            if (s->state_code == Step::STATE_REMOVED) {
                s->changeState(Step::STATE_CANCELED);
                break;
            }
            bool removePending = s->state_code == Step::STATE_REMOVE_PENDING;
            c->dequeue_step(s);
            if (s->completion_date == 0) s->completion_date = static_cast<int>(ZvClock::seconds());
            endSequence(s, Step::STATE_REMOVED);
            if (removePending) s->changeState(Step::STATE_CANCELED);
            break;
        }
        case 98: {
            // Preempt Pending and Preempted stand in the same preempted tree: no move. The
            // negotiator times the wall-clock limits, so a suspended step leaves both queues.
            s->changeState(Step::STATE_PREEMPTED);
            dprintfx(D_FULLDEBUG, 0, "Step %s state changed to preempted\n", s->id().c_str());
            if (c->backfillScheduling()) s->preempt_used_resources();
            s->preempt_time = ZvClock::seconds();
            c->wallclockForget(s);
            break;
        }
        case 99: {
            c->dequeue_step(s);
            s->changeState(Step::STATE_RUNNING);
            c->enqueue_step(s);
            // The time it stood stopped does not count against its limits.
            long long gap = s->preempt_time > 0 ? ZvClock::seconds() - s->preempt_time : 0;
            if (gap > 0) {
                s->adj_expected_end_time(gap);
                s->adj_soft_limit_end_time(gap);
            }
            if (c->getScheduler()) c->getScheduler()->manage_wallclockqueue(s);
            break;
        }
        default:
            break;
    }
}

void StepReportTransAction::tellCollection(cmStep *s) {
    cm *c = cm::thecm;
    JobStartPreemptCollection *col = JobStartPreemptCollection::me;
    if (!col || !c->getScheduler() || c->getScheduler()->kind() != Scheduler::BACKFILL) return;
    const char *who = "int StepReportTransAction::do_command()";
    if (report_ == 9 || report_ == 99) {
        col->startSuccessEventHandler(s);
        return;
    }
    bool ended = report_ == 8 || report_ == 10 || report_ == 11 || report_ == 12;
    if (!ended && report_ != 98) return;
    // The collection ranks before step locks: the step is locked again inside it.
    col->lock(who);
    {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        if (ended)
            col->postTerminateSuccessEventHandler(s, col->terminateSuccessEventHandler(s));
        else
            col->preemptSuccessEventHandler(s);
        s->contextUnLock();
    }
    col->unlock(who);
}

void StepReportTransAction::endSequence(cmStep *s, int new_state) {
    cm *c = cm::thecm;
    s->changeState(new_state);
    if (c->getScheduler()) c->getScheduler()->manage_wallclockqueue(s);
    if (s->step_flags & Step::IMMEDIATE) c->dropImmediate(s);
    c->enqueue_step(s);
    s->dispatched(0);
    c->requestCycle();
}

void StepReportTransAction::recordRejection(cmStep *s) {
    UiLink<Node> *nc = nullptr;
    s->getFirstNode(nc);
    bool oneNode = s->nodes && s->nodes->count() == 1;
    cmMachine *m = nullptr;
    string name = rejecting_machine_;
    if (name.empty()) {
        if (oneNode && !s->run_mach.empty()) m = s->run_mach[0];
    } else {
        auto it = std::find_if(s->run_mach.begin(), s->run_mach.end(),
                               [&](cmMachine *x) { return x->name() == name; });
        if (it == s->run_mach.end()) {
            dprintfx(
                D_ALWAYS, 0,
                "Cannot find cm_machine for rejecting machine %s in list of assigned machines for step %s\n",
                name.c_str(), s->id().c_str());
            if (oneNode && !s->run_mach.empty()) name = s->run_mach[0]->name();
        }
        m = cmMachine::find(name.c_str());
        if (!m) {
            dprintfx(D_ALWAYS, 0, "Cannot find cm_machine for rejecting machine %s\n", name.c_str());
            if (s->run_mach.size() == 1) m = s->run_mach[0];
        }
    }
    if (!m) return;
    dprintfx(D_FULLDEBUG, 0, "Adding rejected_step_mach to rejectqueue for step %s on machine %s\n",
             s->id().c_str(), m->name().c_str());
    RejectedStepMach *r = new RejectedStepMach(s, m);
    r->reason = rejection_reason_;
    if (!cm::thecm->rejectQueue()->enqueue(r)) {
        // A second refusal in the same second says nothing new.
        dprintfx(D_ALWAYS, 0,
                 "Job %s for machine %s already in reject queue; the second refusal is dropped.\n",
                 s->id().c_str(), m->name().c_str());
        delete r;
        return;
    }
    s->step_flags |= Step::STEP_REJECTED;
    s->rejected_machines.insert(s->rejected_machines.begin(), r);
    mailWhenAllRejected(s);
}

void StepReportTransAction::mailWhenAllRejected(cmStep *s) {
    if (s->rejections_mailed) return;
    for (cmMachine *m : cmMachine::currentList()) {
        ZvMachineConfig *mc = ZvConfig::machine(m->name().c_str());
        if (!mc || !mc->startd_runs_here) continue;
        bool rejected = std::any_of(s->rejected_machines.begin(), s->rejected_machines.end(),
                                    [m](RejectedStepMach *r) { return r && r->machine == m; });
        if (!rejected) return;
    }
    s->rejections_mailed = true;
    Job *job = s->job();
    StepVars *sv = s->stepVars();
    int notification = sv ? sv->notification : 4;
    dprintfx(D_ALWAYS, 0, "Every execute machine has rejected step %s.\n", s->id().c_str());
    auto reasons = [s] {
        string text;
        for (RejectedStepMach *r : s->rejected_machines)
            if (r && r->machine)
                text += string::format("   %s: %s\n", r->machine->name().c_str(),
                                       r->reason.empty() ? "no reason was given" : r->reason.c_str());
        return text;
    };
    // An owner of another cluster hears from his own: the step goes back as not run, and its job
    // queue daemon mails him at home as it does for every step that cannot run.
    if (job && job->isRemote()) {
        const ZvCluster *cl = ZvConfig::this_cluster;
        string here;
        for (size_t i = 0; cl && i < cl->mclusters.size(); i++)
            if (cl->mclusters[i] && cl->mclusters[i]->local) here = cl->mclusters[i]->name;
        s->negotiator_messages += string::format(
            "Job step %s cannot run in cluster %s: every execute machine of the cluster has rejected it:\n",
            s->id().c_str(), here.c_str());
        s->negotiator_messages += reasons();
        refused_home_ = true;
        return;
    }
    // Told as a step that cannot run is told: not to an owner who asked for no such mail.
    if (!job || (notification != 0 && notification != 1 && notification != 4)) return;
    mail_to_ = sv && !sv->notify_user.empty() ? sv->notify_user : job->owner();
    mail_subject_ = string::format("Zelvane Job step %s cannot run on any machine", s->id().c_str());
    mail_body_ = string::format(
        "Job step %s cannot run on any machine: every execute machine of the cluster has rejected it, and it "
        "is not sent to them again until their rejections expire:\n\n",
        s->id().c_str());
    mail_body_ += reasons();
}

void StepReportTransAction::sendMail() {
    if (mail_to_.empty()) return;
    LocalMailer m;
    m.initialize(mail_to_, string(""), mail_subject_);
    m.append_line("%s", mail_body_.c_str());
    m.send();
    mail_to_ = string();
}

void JobRemovedCommand::log_trans_start() {
    // The purge program writes as a command: its machine's job queue daemon is not heard from.
    if (((routeFlag() >> 28) & 0xf) == 1) {
        InboundTransAction::log_trans_start();
        return;
    }
    InboundScheddTransAction::log_trans_start();
}
