// A step's life in the negotiator: the jobs a job queue daemon sends, read, checked and filed step
// by step; a known step's state as its daemon reports it; and a step's end, out of every structure.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ClassRec.h"
#include "GroupRec.h"
#include "QueueFault.h"
#include "Scheduler.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/StepPlacement.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "reservation/StepBinding.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"
#include "trans/JobNotRunCommand.h"
#include "trans/RemoveDuplicateRemoteJobOutboundTransaction.h"

#define CM_FATAL(...) queueFault("cm/cmStepLifecycle", __LINE__, string::format(__VA_ARGS__))

// ---------------------------------------------------------------- a step's entry, report and end

void cm::add_step_queue(cmStep *s) {
    if (!s->schedd_machine->schedd_steps.insert(s).second)
        CM_FATAL("Step %s already in schedd queue.", s->id().c_str());
    bool dump = dprintf_flag_is_set(D_QUEUE);
    if (dump) {
        dprintfx(D_QUEUE, 0, "Adding new step %s to system\n", s->id().c_str());
        dprintfx(D_QUEUE, 0, "Queues before adding new step\n");
        show_queues(s);
    }
    LockOrder::acquire(LockOrder::STEP, __func__);
    s->contextLock();
    s->get_ref(nullptr);
    s->user_rec->total_steps++;
    s->group_rec->total_steps++;
    s->class_rec->total_steps++;
    // Counted active in its job on arrival; one that arrives finished is counted out at once, and
    // the steps after it are judged as they are filed.
    if (s->cm_job) {
        if (completedState(s->state_code))
            s->cm_job->job_completed();
        else
            s->cm_flags |= cmStep::ACTIVE_IN_JOB;
    }
    add_to_user(s);
    enqueue_step(s);
    s->contextUnLock();
    LockOrder::release(LockOrder::STEP);
    if (dump) {
        dprintfx(D_QUEUE, 0, "Queues after adding new step\n");
        show_queues(s);
    }
    s->rel_ref(nullptr);
}

void cm::update_step_queue(cmStep *s, cmStep *reported) {
    LockOrder::Mark order_mark(LockOrder::STEP, __func__);
    s->contextLock();
    if (s->step_flags & Step::SCHEDD_DOWN) {
        if (s->state_code == Step::STATE_IDLE)
            CM_FATAL("Step %s schedd is down but step is IDLE.", s->id().c_str());
        if (s->state_code == Step::STATE_NOTQUEUED) {
            // Its job queue daemon is back: the step is admitted again.
            dequeue_step(s);
            notQueuedOut(s);
            dprintfx(D_FULLDEBUG, 0, "Moving step %s to queued queue.\n", s->id().c_str());
            s->step_flags &= ~Step::SCHEDD_DOWN;
            add_to_user(s);
            enqueue_step(s);
            requestCycle();
        }
        s->step_flags &= ~Step::SCHEDD_DOWN;
    }
    s->cm_flags &= ~cmStep::VERIFY;
    if (s->state_code == Step::STATE_REMOVE_PENDING) {
        s->contextUnLock();
        return;
    }
    int rep = reported->state_code;
    switch (rep) {
        case 15:
            rep = Step::STATE_IDLE;
            break;
        case Step::STATE_REMOVE_PENDING:
            rep = Step::STATE_REMOVED;
            break;
        case Step::STATE_REJECT_PENDING:
        case Step::STATE_COMPLETE_PENDING:
            rep = Step::STATE_RUNNING;
            break;
        case Step::STATE_PENDING:
            rep = Step::STATE_STARTING;
            break;
        default:
            break;
    }
    int mine = s->state_code;
    if (mine == rep) {
        s->contextUnLock();
        return;
    }
    enum { NOTHING, DIFFERS, CHANGE } act = NOTHING;
    bool repIdle = rep == Step::STATE_IDLE, repStarting = rep == Step::STATE_STARTING;
    if (mine == Step::STATE_IDLE || mine == Step::STATE_COMPLETED || mine == Step::STATE_REMOVED ||
        mine == Step::STATE_CANCELED || mine == Step::STATE_NOTRUN)
        act = DIFFERS;
    else if (mine == Step::STATE_PENDING)
        act = repIdle ? NOTHING : CHANGE;
    else if (mine == Step::STATE_STARTING)
        act = repIdle ? DIFFERS : CHANGE;
    else if (mine == Step::STATE_RUNNING)
        act = repIdle || repStarting ? DIFFERS : CHANGE;
    else if (mine == Step::STATE_HOLD || mine == Step::STATE_DEFERRED || mine == Step::STATE_NOTQUEUED)
        act = repIdle ? NOTHING : DIFFERS;
    // Only states the queues take are applied.
    if (act == CHANGE &&
        (cmStep::receivedState(rep) != rep || rep == Step::STATE_TERMINATED || rep == Step::STATE_HOLD ||
         rep == Step::STATE_DEFERRED || rep == Step::STATE_NOTQUEUED))
        act = DIFFERS;
    if (act == DIFFERS) {
        dprintfx(D_ALWAYS, 0, "Central Manager status (%d) for step %s differs from Schedd status (%d)\n",
                 mine, s->id().c_str(), reported->state_code);
    } else if (act == CHANGE) {
        if (rep == Step::STATE_COMPLETED) s->completion_code = reported->completion_code;
        dprintfx(D_FULLDEBUG, 0, "Changing status of step %s from %d to %d.\n", s->id().c_str(), mine, rep);
        dequeue_step(s);
        s->changeState(rep);
        scheduler->manage_wallclockqueue(s);
        enqueue_step(s);
        requestCycle();
    }
    s->contextUnLock();
}

void cm::terminate_step(cmStep *s) {
    dprintfx(D_FULLDEBUG, 0, "Terminating step %s.\n", s->id().c_str());
    if (s->removing_counted) {
        raiseRunning(s, -1);
        s->removing_counted = false;
    }
    s->user_rec->total_steps--;
    s->group_rec->total_steps--;
    s->class_rec->total_steps--;
    // Out of its user's and group's queues; a counted step's place may go to a set-aside one.
    if (s->cm_flags & cmStep::QUEUED_STEP) {
        queuedOut(s);
        unqueue_step(s);
    } else {
        notQueuedOut(s);
    }
    if (s->cm_job && (s->cm_flags & cmStep::ACTIVE_IN_JOB)) {
        s->cm_flags &= ~cmStep::ACTIVE_IN_JOB;
        s->cm_job->job_completed();
    }
    job_keys.returnJobKey(s);
    s->job_key = -1;
    s->purgeTransActions();
    machinesForget(s);
    if (s->schedd_machine && !s->schedd_machine->schedd_steps.erase(s))
        CM_FATAL("Step %s not in schedd queue.", s->id().c_str());
    dropImmediate(s);
    forget_step_reservation(s);
    cmJob *job = s->cm_job;
    {
        std::lock_guard<std::mutex> g(trees_lock);
        LockOrder::Mark order_mark(LockOrder::TREES, __func__);
        global_steppath.erase(s->id().c_str());
    }
    s->rel_ref(nullptr);  // the step tree's; the job's list still holds the step
    if (job) job->job_terminated();
}

// ---------------------------------------------------------------- jobs from job queue daemons

int cm::receive_steps(ZvStream &s, cmMachine *from, std::vector<cmJob *> &list) {
    s.decode();
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(s, e)) {
            dprintfx(D_ALWAYS, 0, "Cannot receive Job from schedd\n");
            return 0;
        }
        if (e->type() == ZV_INT_TYPE) {
            zv_release_element(e);
            return 1;
        }
        cmJob *j = e->sub_type() == ZV_JOB_TYPE ? dynamic_cast<cmJob *>(e) : nullptr;
        if (!j) {
            dprintfx(D_ALWAYS, 0,
                     "Encountered unrecognized element type attempting to receive Job from schedd\n");
            zv_release_element(e);
            return 0;
        }
        j->get_ref(nullptr);       // the received list's
        j->steps->releaseSteps();  // never as the peer's owns word says
        dprintfx(D_FULLDEBUG, 0, "Received Job %s from schedd\n", j->id().c_str());
        // A job is taken only from the job queue daemon its id names.
        cmMachine *owner = cmMachine::find(j->scheddHost().c_str());
        if (owner != from) {
            dprintfx(D_ALWAYS, 0, "Job %s refused: it does not belong to the schedd on %s.\n",
                     j->id().c_str(), from ? from->name().c_str() : "");
            j->rel_ref(nullptr);
            continue;
        }
        j->received_new = findJob(j->id()) == nullptr;
        dprintfx(D_FULLDEBUG, 0,
                 j->received_new ? "Job %s is to be put in jobpath Btree\n"
                                 : "Job %s already in jobpath Btree, duplicate job ignored\n",
                 j->id().c_str());
        if (j->received_new) backlevelPreemption(j, from);
        list.push_back(j);
    }
}

bool cm::takeArrivals(std::vector<cmJob *> &list, cmMachine *from) {
    {
        std::lock_guard<std::mutex> g(arrivals_lock);
        arrivals.push_back(Arrival{std::move(list), from});
        arrivals_kept.store(true);
    }
    list.clear();
    const char *who = "cm::takeArrivals";
    LockOrder::acquire(LockOrder::QUEUES, who);
    if (queues_lock.internal()->try_p()) {
        dprintfx(D_LOCKING, 0, " LOCK: Update Queues lock was acquired for %s\n", who);
        fileArrivals();
        unlockQueues(who);
        return false;
    }
    LockOrder::release(LockOrder::QUEUES);
    // The holder, or the next one, files them; a cycle is asked for in any case.
    requestCycle();
    return true;
}

void cm::settleArrivals(const char *who) {
    if (!arrivals_kept.load()) return;
    lockQueues(who);
    unlockQueues(who);
}

void cm::fileArrivals() {
    std::vector<Arrival> taken;
    {
        std::lock_guard<std::mutex> g(arrivals_lock);
        taken.swap(arrivals);
        arrivals_kept.store(false);
    }
    for (Arrival &a : taken) {
        bool up;
        {
            LockOrder::Mark order_mark(LockOrder::MACHINE, __func__);
            a.from->contextLock();
            up = a.from->scheddUp();
            a.from->contextUnLock();
        }
        if (up) {
            process_received_steps(a.jobs, a.from);
            continue;
        }
        for (cmJob *j : a.jobs) {
            dprintfx(D_FULLDEBUG, 0, "receive_steps:Deleting cm job %s because schedd is down\n",
                     j->id().c_str());
            j->rel_ref(nullptr);
        }
    }
}

// A backfill negotiator preempts only steps of job queue daemons that can report a preemption:
// an older daemon's steps run unpreemptable unless preemption is turned off entirely.
void cm::backlevelPreemption(cmJob *j, cmMachine *from) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!from || !c || c->scheduler_type != 1 || c->preempt_support_type == 1) return;
    int version = from->getLastKnownVersion();
    if (version < 0 || version >= 90) return;
    string text;
    dprintfToBuf(
        text, D_NLS | D_ALWAYS | D_NOHEADER, 30, 30,
        "%1$s: 2544-880 Jobs have been received from machine %2$s which is using a backlevel protocol "
        "(%3$d). All job steps received from the machine will be marked non-preemptable.\n",
        dprintf_command(), from->name().c_str(), version);
    dprintfx(D_ALWAYS, 0, "%s\n", text.c_str());
    UiLink<Step> *cur = nullptr;
    for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur)) st->preemptable = 0;
    if (!from->backlevel_mailed) {
        from->backlevel_mailed = true;
        ZvNetProcess::sendMailToAdmin(text);
    }
}

namespace {
// The most tasks a step may ask for: far beyond any cluster, and small enough that no sum or
// product of a step's counts overflows the placement's arithmetic.
constexpr long long kMaxStepTasks = 1LL << 24;

// The tasks the step's nodes ask for at most, or -1 when a count is negative or a node's minimum
// is above its maximum.
long long askedTasks(Step *s) {
    long long all = 0;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->nodes ? s->nodes->first(nc) : nullptr; n; n = s->nodes->next(nc)) {
        if (n->minInstances < 0 || n->maxInstances < n->minInstances) return -1;
        long long per = 0;
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->tasks ? n->tasks->first(tc) : nullptr; t; t = n->tasks->next(tc)) {
            if (t->num_tasks < 0) return -1;
            per += t->num_tasks;
            if (per > kMaxStepTasks) return per;
        }
        all += static_cast<long long>(n->maxInstances) * std::max(1LL, per);
        if (all > kMaxStepTasks) return all;
    }
    return all;
}
}  // namespace

void cm::process_received_steps(std::vector<cmJob *> &list, cmMachine *from) {
    for (cmJob *j : list) {
        // One record per owner for all his jobs, taken while the job is still this thread's alone.
        j->shareCredentials();
        string jid = j->id();
        std::vector<cmStep *> steps;
        UiLink<Step> *cur = nullptr;
        bool bad = false;
        for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur)) {
            cmStep *s = dynamic_cast<cmStep *>(st);
            string sid = st->id();
            if (!s || strncmp(sid.c_str(), jid.c_str(), jid.length()) != 0 ||
                sid.c_str()[jid.length()] != '.') {
                dprintfx(D_ALWAYS, 0, "Job %s refused: step %s is not one of its steps.\n", jid.c_str(),
                         sid.c_str());
                bad = true;
                break;
            }
            if (cmStep::receivedState(s->state_code) < 0) {
                dprintfx(D_ALWAYS, 0, "Job %s refused: step %s arrived in unknown state %d.\n", jid.c_str(),
                         sid.c_str(), s->state_code);
                bad = true;
                break;
            }
            // The counts a daemon sends size the placement's tables and enter its sums.
            long long asked = askedTasks(s);
            if (asked < 0 || asked > kMaxStepTasks) {
                dprintfx(D_ALWAYS, 0,
                         "Job %s from %s refused: step %s asks for %lld tasks (negative counts, or more than "
                         "%lld).\n",
                         jid.c_str(), from ? from->name().c_str() : "", sid.c_str(), asked, kMaxStepTasks);
                bad = true;
                break;
            }
            // A waiting step brings no machines: a run it had was vacated or requeued, and one kept
            // here would be added to the step's next placement.
            switch (s->state_code) {
                case Step::STATE_IDLE:
                case Step::STATE_HOLD:
                case Step::STATE_DEFERRED:
                case Step::STATE_NOTQUEUED:
                    dropPlacement(*s);
                    break;
                default:
                    break;
            }
            // The machine-mode tests of every scheduler read the step; the job says what it is.
            if (j->isInteractive())
                s->step_flags |= Step::INTERACTIVE;
            else
                s->step_flags &= ~Step::INTERACTIVE;
            // The fabrics the step's adapters ask for, as the job gives them.
            s->requires_fabric = s->requiresFabric();
            steps.push_back(s);
        }
        // Filed in step-number order: the admission keeps each user's steps in that order, and a
        // step filed before an earlier one of its job moves every later one again (0, 1, 10, 100,
        // ... in text order). Ids of the same number stay next to each other for the check below.
        const size_t skip = jid.length() + 1;
        auto number = [skip](cmStep *s) {
            const string sid = s->id();
            return static_cast<size_t>(sid.length()) > skip ? std::strtoll(sid.c_str() + skip, nullptr, 10)
                                                            : 0LL;
        };
        std::vector<std::pair<long long, cmStep *>> keyed;
        keyed.reserve(steps.size());
        for (cmStep *s : steps) keyed.emplace_back(bad ? 0 : number(s), s);
        std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
            if (a.first != b.first) return a.first < b.first;
            return strcmp(a.second->id().c_str(), b.second->id().c_str()) < 0;
        });
        for (size_t i = 0; i < keyed.size(); i++) steps[i] = keyed[i].second;
        // One id twice would file two steps under one name: the job is refused whole.
        for (size_t i = 1; !bad && i < steps.size(); i++)
            if (steps[i - 1]->id() == steps[i]->id()) {
                dprintfx(D_ALWAYS, 0, "Job %s refused: step %s is in it twice.\n", jid.c_str(),
                         steps[i]->id().c_str());
                bad = true;
            }
        cmJob *known = bad || j->received_new ? nullptr : findJob(jid);
        // A job of another cluster sent again by the daemon that holds it (its restart sends all
        // its jobs) is the same job, not a duplicate: only one from another daemon is.
        bool again = known && from && known->scheddHost() == from->name();
        if (!bad && known) {
            if (j->isRemote() && !again) {
                dprintfx(D_ALWAYS, 0, "Duplicate job %s is a remote job and will be discarded\n",
                         jid.c_str());
                // The daemon that announced the copy holds it (the id may name another host).
                string host = from ? from->name() : j->scheddHost();
                cmMachine *sub = from ? from : cmMachine::find(host.c_str());
                if (sub) {
                    sub->queueTransaction("schedd", 0, new RemoveDuplicateRemoteJobOutboundTransaction(jid),
                                          SOCKET_STREAM);
                    dprintfx(D_MUSTER, 0,
                             "Sending RemoveDuplicateRemoteJobOutboundTransaction for job %s to schedd on "
                             "machine %s\n",
                             jid.c_str(), sub->name().c_str());
                } else {
                    dprintfx(D_ALWAYS, 0, "(DEVODA) %s: Could not obtain machine object for host %s.\n",
                             "void cm::process_received_steps(Vector<cmJob*>*)", host.c_str());
                }
            }
            // A copy from another cluster says nothing of the job known here: it stays as it is.
            if (!j->isRemote() || again)
                for (cmStep *r : steps) {
                    cmStep *mine = findStep(r->id());
                    if (mine && mine->cm_job == known) update_step_queue(mine, r);
                }
            dprintfx(D_FULLDEBUG, 0,
                     " Deleting duplicate job %s and its job steps in cm::process_received_steps.\n",
                     jid.c_str());
            j->rel_ref(nullptr);
            continue;
        }
        if (!bad) {
            std::lock_guard<std::mutex> g(trees_lock);
            LockOrder::Mark order_mark(LockOrder::TREES, __func__);
            if (!jobpath.emplace(jid.c_str(), j).second) {
                dprintfx(
                    D_FULLDEBUG, 0,
                    "Job %s is a duplicate after all, its already in jobpath Btree. Duplicate job ignored.\n",
                    jid.c_str());
                dprintfx(D_FULLDEBUG, 0,
                         "Deleting duplicate job %s and its job steps in cm::process_received_steps.\n",
                         jid.c_str());
                j->rel_ref(nullptr);
                continue;
            }
            for (cmStep *st : steps)
                if (global_steppath.count(st->id().c_str())) {
                    // Never fatal: a daemon's mistake must not end the negotiator.
                    dprintfx(D_ALWAYS, 0, "Job %s refused: step %s is known under another job.\n",
                             jid.c_str(), st->id().c_str());
                    jobpath.erase(jid.c_str());
                    bad = true;
                    break;
                }
        }
        if (bad) {
            dprintfx(D_ALWAYS, 0, "Job %s from %s refused.\n", jid.c_str(), from->name().c_str());
            j->rel_ref(nullptr);
            continue;
        }
        std::vector<cmStep *> entered;
        // Counted before any is filed: a step discarded on filing must not end the job while
        // others are still to come. The job is held as well, for the same reason.
        j->get_ref(nullptr);
        for (cmStep *s : steps)
            if (s->state_code != Step::STATE_TERMINATED) j->job_new();
        for (cmStep *s : steps) {
            if (s->state_code == Step::STATE_TERMINATED) {
                dprintfx(D_ALWAYS, 0, "Step %s arrived terminated; it is not entered.\n", s->id().c_str());
                continue;
            }
            s->initialize(j, from);
            s->step_cnt = ++step_counter;
            s->get_ref(nullptr);  // the step tree's
            {
                std::lock_guard<std::mutex> g(trees_lock);
                LockOrder::Mark order_mark(LockOrder::TREES, __func__);
                if (!global_steppath.emplace(s->id().c_str(), s).second)
                    CM_FATAL("Step %s already in step queue, but its job object is not found.",
                             s->id().c_str());
            }
            job_keys.recordJobKey(s);
            s->get_ref(nullptr);  // entered's, until the job's steps are checked
            s->restorePreemptedBy();
            add_step_queue(s);
            requestCycle();
            if (s->state_code == Step::STATE_TERMINATED) {
                s->rel_ref(nullptr);
                continue;
            }
            dprintfx(D_FULLDEBUG, 0, "Step %s filed %s (%s).\n", s->id().c_str(),
                     Step::stateName(s->state_code), queueOf(s).c_str());
            entered.push_back(s);
        }
        check_new_steps(entered);
        for (cmStep *s : entered) s->rel_ref(nullptr);
        if (j->known_steps == 0) {
            std::lock_guard<std::mutex> g(trees_lock);
            LockOrder::Mark order_mark(LockOrder::TREES, __func__);
            // Its last step may have left already, taking the job out with it.
            auto it = jobpath.find(jid.c_str());
            if (it != jobpath.end() && it->second == j) {
                jobpath.erase(it);
                j->rel_ref(nullptr);
            }
        }
        j->rel_ref(nullptr);
    }
    list.clear();
}

void cm::check_new_steps(const std::vector<cmStep *> &steps) {
    if (!scheduler || scheduler->kind() == Scheduler::EXTERNAL) return;
    for (cmStep *s : steps) {
        int st = s->state_code;
        if (st != Step::STATE_IDLE && st != Step::STATE_HOLD && st != Step::STATE_NOTQUEUED) continue;
        dprintfx(D_FULLDEBUG, 0,
                 "Checking Step %s for scheduler-specific limitations in cm::check_new_steps\n",
                 s->id().c_str());
        string reasons, text;
        int count = 0;
        s->negotiator_messages = "";
        auto fail = [&](const char *plain, int number, const char *fmt) {
            count++;
            reasons += plain;
            string m;
            dprintfToBuf(m, D_NLS | D_ALWAYS, 30, number, fmt, dprintf_command());
            text += m;
        };
        if (scheduler->kind() == Scheduler::GANG || scheduler->kind() == Scheduler::BACKFILL) {
            // Both plan by end times: a step without a hard limit never ends for them.
            StepVars *sv = s->stepVars();
            if (!sv || sv->wallClockLimit == -1)
                fail("Wall_clock_limit not specified, but is required when using Backfill scheduler.\n", 2,
                     "%s: 2544-851 Wall_clock_limit not specified, but is required when using this "
                     "scheduler.\n");
        }
        if (scheduler->kind() == Scheduler::HOLD_AND_DEFER) {
            UiLink<Node> *nc = nullptr;
            Node *first = s->getFirstNode(nc);
            if (s->nodes && s->nodes->count() > 1)
                fail("The default scheduler does not support multiple tasks per node.\n", 3,
                     "%s: 2544-852 The default scheduler does not support multiple tasks per node.\n");
            if (first) {
                UiLink<Task> *tc = nullptr;
                for (Task *t = first->tasks->first(tc); t; t = first->tasks->next(tc))
                    if (!t->isMaster() && t->numTasks() > 1) {
                        fail(
                            "The default scheduler does not support multiple tasks per node.\n", 3,
                            "%s: 2544-852 The default scheduler does not support multiple tasks per node.\n");
                        break;
                    }
            }
            // Read without making the list: most steps name no adapter.
            int adapters = s->adapter_requirements.count();
            if (adapters > 1)
                fail("The default scheduler does not support multiple adapter requirements.\n", 4,
                     "%s: 2544-853 The default scheduler does not support multiple adapter requirements.\n");
            if (!s->task_geometry.empty())
                fail("The default scheduler does not support task geometry function.\n", 21,
                     "%s: 2544-871 The default scheduler does not support task geometry function.\n");
            if (s->cm_job && s->cm_job->isInteractive())
                fail("The default scheduler does not support interactive jobsteps.\n", 5,
                     "%s: 2544-854 The default scheduler does not support interactive jobsteps.\n");
            StepVars *sv = s->stepVars();
            if (sv && sv->blocking != 0)
                fail("The default scheduler does not support the blocking function.\n", 22,
                     "%s: 2544-872 The default scheduler does not support the blocking function.\n");
            if (adapters == 1) {
                UiLink<AdapterReq> *ac = nullptr;
                AdapterReq *a = s->adapter_requirements->first(ac);
                if (a && a->subsystem == 1 && a->instances > 1)
                    fail(
                        "The default scheduler does not support adapter requests for more than one "
                        "instance.\n",
                        28,
                        "%s: 2544-878 The default scheduler does not support adapter requests for more than "
                        "one "
                        "instance.\n");
            }
            if (sv && sv->restart_on_same_nodes())
                fail(
                    "The default scheduler does not support the restart on same node option.\n", 26,
                    "%s: 2544-876 The default scheduler does not support the restart on same node option.\n");
        }
        if (count == 0) {
            if ((s->step_flags & Step::IMMEDIATE) &&
                std::find(immediate_steps_list.begin(), immediate_steps_list.end(), s) ==
                    immediate_steps_list.end()) {
                s->get_ref(nullptr);  // the list's
                immediate_steps_list.push_back(s);
                immediateChanged();
                dprintfx(D_FULLDEBUG, 0, "Added Step %s to immediate_steps_list\n", s->id().c_str());
            }
            continue;
        }
        dprintfx(D_ALWAYS, 0, "Step %s cannot be scheduled because of the following reasons: %s\n",
                 s->id().c_str(), reasons.c_str());
        s->negotiator_messages += text;
        s->schedd_machine->queueTransaction(
            "schedd", 0, new JobNotRunCommand(s->id(), s->negotiator_messages), SOCKET_STREAM);
        dprintfx(D_ALWAYS, 0, "Sent JobNotRunCommand to schedd on %s for step %s that cannot be scheduled.\n",
                 s->schedd_machine->name().c_str(), s->id().c_str());
        dequeue_step(s);
        s->changeState(Step::STATE_NOTRUN);
        enqueue_step(s);  // the completed entry takes it out of the queued count
    }
}
