/*
 * Applies a request to change one attribute of a step, and passes a successful change on to the
 * step's job queue daemon. do_command reads the request, and modify checks and applies it under
 * the queue lock and the step's lock, using the first type, value and step it names. The answer to
 * the command waits for the daemon's confirmation: a single 0 on success, otherwise -1 followed by
 * the arrays from send_ack_vector. The helpers that visit machines take machine locks, so modify
 * gives up the step's lock around them.
 */
#include "ModifyJobInboundTransaction.h"

#include <algorithm>
#include <memory>
#include <set>

#include "ClassRec.h"
#include "ModifyJobOutboundTransaction.h"
#include "Scheduler.h"
#include "StoreWait.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/Stanza.h"
#include "config/ZvConfig.h"
#include "log/LogText.h"
#include "log/dprintf.h"
#include "machine/WallClockQueue.h"
#include "model/core/Element.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/NodeSchedule.h"
#include "model/request/ZvModifyParms.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"

namespace {

const char *kWho = "ModifyCommand::do_command";
// A limit at or above this value counts as unlimited. It is also the largest 32-bit int, which
// lets clamped times be cast to int.
constexpr long long kUnlimited = 0x7fffffffLL;

long long clampLimit(long long v) { return v > kUnlimited ? kUnlimited : v; }

// The sum of a limit and an extension; a sum that wraps saturates, and no limit passes unlimited.
long long extended(long long limit, long long seconds) {
    // 3600 extended by 600 gives 4200. 0x7ffffff0 extended by 60 does not wrap but passes the
    // ceiling, and is cut to 0x7fffffff. A negative extension makes r smaller than limit and so
    // saturates too.
    long long r;
    if (__builtin_add_overflow(limit, seconds, &r) || r < limit) r = kUnlimited;
    return clampLimit(r);
}

// modify refuses every kind of change to a step in one of these states, with -20. This group and
// the two below do not overlap, so a state added to one must not be in another.
bool terminating(int st) {
    return st == Step::STATE_COMPLETE_PENDING || st == Step::STATE_REMOVE_PENDING ||
           st == Step::STATE_COMPLETED || st == Step::STATE_REMOVED || st == Step::STATE_CANCELED ||
           st == Step::STATE_TERMINATED;
}
// Changes of CPUs, memory, class and account are accepted only in these states.
bool idleLike(int st) {
    return st == Step::STATE_IDLE || st == Step::STATE_REJECT_PENDING || st == Step::STATE_VACATE_PENDING ||
           st == Step::STATE_REJECTED || st == Step::STATE_VACATED || st == Step::STATE_HOLD ||
           st == Step::STATE_DEFERRED || st == Step::STATE_NOTQUEUED;
}
// Only a step in one of these states can have its wall clock limits extended. Preempted steps
// count, although their processes are stopped.
bool runningLike(int st) {
    return st == Step::STATE_PENDING || st == Step::STATE_STARTING || st == Step::STATE_RUNNING ||
           st == Step::STATE_PREEMPTED || st == Step::STATE_PREEMPT_PENDING ||
           st == Step::STATE_RESUME_PENDING;
}

bool onList(const SimpleVector<string> &l, const string &name) {
    for (int i = 0; i < l.size(); i++)
        if (l[i] == name) return true;
    return false;
}

// The class stanza, else the "default" one (null: neither).
Stanza *classStanza(const string &cls) {
    Stanza *s = ZvConfig::find_stanza(cls, STANZA_CLASS);
    return s ? s : ZvConfig::find_stanza("default", STANZA_CLASS);
}

// A class is one the configuration defines by a stanza of its own (the default stanza stands in
// for its values only); No_Class, the class of a step that names none, needs none.
bool classDefined(const string &cls) {
    if (cls == "No_Class") return true;
    Stanza *s = ZvConfig::find_stanza(cls, STANZA_CLASS);
    return s && !s->isDefault();
}

// Whether the class admits the name by its include and exclude lists of that kind.
int admits(const string &name, const string &cls, const char *include, const char *exclude) {
    // Exclusion wins: a name on both lists is refused. An empty include list admits whoever is not
    // excluded, and a class with neither a stanza of its own nor a default one admits everybody.
    Stanza *s = classStanza(cls);
    if (!s) return 1;
    if (onList(s->getList(exclude), name)) return 0;
    SimpleVector<string> in = s->getList(include);
    if (in.size() > 0 && !onList(in, name)) return 0;
    return 1;
}

int parse_user_in_class(const string &user, const string &cls) {
    return admits(user, cls, "include_users", "exclude_users");
}
int parse_group_in_class(const string &group, const string &cls) {
    return admits(group, cls, "include_groups", "exclude_groups");
}

bool gangScheduler() {
    cm *c = cm::thecm;
    return c && c->getScheduler() && c->getScheduler()->kind() == Scheduler::GANG;
}

// Whether the step, run seconds longer, would run into a reservation on one of its machines. The
// machines are locked one at a time; the step's own lock is not held. Judged now: the planner's
// clock is the last cycle's (and a cycle may be moving it meanwhile).
bool overlapWithReservation(cmStep *s, int seconds) {
    // With seconds 0 the question is whether the step overlaps as it stands, which is what a
    // change to non-preemptable asks.
    const int now = static_cast<int>(ZvClock::seconds());
    for (cmMachine *m : s->run_mach) {
        if (!m) continue;
        m->machineLock("ModifyJobInboundTransaction::overlapWithReservation");
        bool hit = m->overlapWithReservationAt(s, seconds, now);
        m->machineUnlock("ModifyJobInboundTransaction::overlapWithReservation");
        if (hit) return true;
    }
    return false;
}

// The step's machines without repeats, in the order of its nodes.
std::vector<cmMachine *> stepMachines(cmStep *s) {
    std::vector<cmMachine *> out;
    for (cmMachine *m : s->run_mach)
        if (m && std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    return out;
}

// Rewrites the step's time slices on each of its machines with the factor; the machine's gang
// row must be sent again. clear_unpreemptable: the step no longer runs unpreemptable there.
void rewriteTimeSlices(cmStep *s, int factor, int mpl, bool clear_unpreemptable) {
    const char *who = "ModifyJobInboundTransaction::rewriteTimeSlices";
    for (cmMachine *m : stepMachines(s)) {
        m->machineLock(who);
        m->set(cmMachine::MATRIX_CHANGED, true);
        // The count drops only on machines listed in counted_mach, where systemPreempt raised it
        // or the step was counted otherwise, and not below zero.
        if (clear_unpreemptable && m->unpreemptable_running > 0 &&
            std::find(s->run().counted_mach.begin(), s->run().counted_mach.end(), m) !=
                s->run().counted_mach.end())
            m->unpreemptable_running--;
        // Only CPUs whose slot at mpl holds this very step are rewritten; the slices of other
        // steps on the machine stay as they are.
        if (NodeSchedule *ns = m->nodeSchedule())
            for (int cpu = 0; cpu < ns->cpuCount(); cpu++)
                if (m->queryGangMatrixSlot(cpu, mpl) == s) ns->setTimeSlice(s->id(), factor, mpl, cpu);
        m->machineUnlock(who);
    }
}

// Every other step running or pending on the unpreemptable step's machines is preempted for it.
void systemPreempt(cmStep *s) {
    cm *c = cm::thecm;
    const char *who = "ModifyJobInboundTransaction::systemPreempt";
    // A step that spans two of the machines must be handled once: a second pass would read its
    // state as preempt pending and overwrite state_before_preempt with that.
    std::set<cmStep *> done;
    for (cmMachine *m : stepMachines(s)) {
        // Preempting a step takes it off the machine's sets: walk a copy.
        std::vector<cmStep *> here(m->running_steps.begin(), m->running_steps.end());
        here.insert(here.end(), m->pending_steps.begin(), m->pending_steps.end());
        for (cmStep *v : here) {
            if (v == s || !done.insert(v).second) continue;
            // Taken before preempt() and changeState, because afterwards state_code no longer
            // shows what the step was doing.
            int old = v->state_code;
            // The order the preemption queues names the step it makes room for.
            v->preemptingStepId = s->id();
            v->preempt();
            v->mplID(-1);
            if (c->getScheduler()) c->getScheduler()->manage_wallclockqueue(v);
            c->dequeue_step(v);
            v->changeState(Step::STATE_PREEMPT_PENDING);
            c->enqueue_step(v);
            v->state_before_preempt = old;
            c->requestCycle();
            dprintfx(D_ALWAYS, 0, "Step %s to be system-preeempted by unpreemptable step %s.\n",
                     v->id().c_str(), s->id().c_str());
        }
        // Counterpart of the decrement in rewriteTimeSlices, under the same counted_mach test, so
        // that going to factor 99 and back leaves the machine's count where it began.
        if (std::find(s->run().counted_mach.begin(), s->run().counted_mach.end(), m) !=
            s->run().counted_mach.end()) {
            m->machineLock(who);
            m->unpreemptable_running++;
            m->machineUnlock(who);
        }
    }
}

void setConsumable(cmStep *s, const char *name, long long value) {
    bool parallel = s->mode() == Step::PARALLEL;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->nodes->first(nc); n; n = s->nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->tasks->first(tc); t; t = n->tasks->next(tc)) {
            // In a parallel step the master task is passed over when resourceReq answers below 0
            // for this name; other tasks get the value even then.
            if (t->resourceReq(name) < 0 && t->isMaster() && parallel) continue;
            t->addResourceReq(string(name), value);
        }
    }
    s->recreate_step_vector = 1;
}

// The step's lock, never held while a machine lock is taken.
class StepHold {
public:
    // held_ makes a repeated take or give do nothing, so the destructor releases only what is
    // still held. modify gives the lock up around code that locks machines; what is needed of the
    // step meanwhile is read before give, as mpl is for the time slices.
    explicit StepHold(cmStep *s) : s_(s) { take(); }
    ~StepHold() { give(); }
    void take() {
        if (held_) return;
        LockOrder::acquire(LockOrder::STEP, kWho);
        s_->contextLock();
        held_ = true;
    }
    void give() {
        if (!held_) return;
        s_->contextUnLock();
        LockOrder::release(LockOrder::STEP);
        held_ = false;
    }

private:
    cmStep *s_;
    bool held_ = false;
};

}  // namespace

const char *ModifyJobInboundTransaction::keywordName(int code) {
    static const char *const names[] = {"EXECUTION_FACTOR", "CONSUMABLE_CPUS", "CONSUMABLE_MEMORY",
                                        "WCLIMIT_ADD_MIN",  "JOB_CLASS",       "ACCOUNT_NO",
                                        "PREEMPTABLE",      "SYSPRIO"};
    // The table is indexed by the request's code, so 3 gives WCLIMIT_ADD_MIN. A new code needs its
    // name at its own index, a wider range here and a wider range in modify, which refuses kinds
    // above 7.
    return code >= 0 && code <= 7 ? names[code] : "UNKNOWN";
}

ModifyJobInboundTransaction::~ModifyJobInboundTransaction() {
    // This tap also covers the path on which do_command returns early, before reaching its own.
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
}

int ModifyJobInboundTransaction::check_step(cmStep *s) {
    // Set before the checks, so it tells that a step was found even when the answer is 0.
    job_seen = 1;
    if (!check_permission(user_name, s)) {
        dprintfx(D_ALWAYS, 0, "User %s cannot change execution factor of step %s\n", user_name.c_str(),
                 s->id().c_str());
        return 0;
    }
    int st = s->state_code;
    // This list is not the same as terminating(): STATE_NOTRUN is refused here, while complete
    // pending and terminated steps pass.
    if (st == Step::STATE_REMOVE_PENDING || st == Step::STATE_COMPLETED || st == Step::STATE_REMOVED ||
        st == Step::STATE_CANCELED || st == Step::STATE_NOTRUN) {
        dprintfx(D_ALWAYS, 0, "Step %s is completed or removed\n", s->id().c_str());
        return 0;
    }
    return 1;
}

// Returns 1 only when the limit was extended. modify turns that into a mark in the type word and
// into forwarding the order, so a limit that is unset or already unlimited gives 0 and is left as
// it was.
int ModifyJobInboundTransaction::extend_hard_wall_clock_limit(cmStep *s, long long seconds, int gang) {
    StepVars *sv = s->stepVars();
    string sid = s->id();
    const char *id = sid.c_str();
    if (!sv || sv->wallClockLimit == -1) {
        dprintfx(D_FULLDEBUG, 0, "Hard Wall Clock Limit is not specified for step %s.\n", id);
        return 0;
    }
    if (sv->wallClockLimit >= kUnlimited || sv->originalWallClockLimit >= kUnlimited) {
        dprintfx(D_FULLDEBUG, 0, "Hard Wall Clock Limit is unlimited for step %s.\n", id);
        return 0;
    }
    cm *c = cm::thecm;
    bool requeue = false;
    if (!gang && c) {
        // The step leaves the limit queue before its end time moves and is filed again afterwards,
        // so the queue does not hold it under an old time. A step that was not queued is extended
        // but not filed. Under the gang scheduler the queue is not touched.
        if (!c->wallclockHard().forget(s)) {
            dprintfx(D_FULLDEBUG, 0, "Step %s is not in Hard Wall Clock Limit queue.\n", id);
        } else {
            dprintfx(D_FULLDEBUG, 0,
                     "ModifyJobInboundTransaction::extend_hard_wall_clock_limit: removed Step %s from "
                     "wallclockhardqueue\n",
                     id);
            requeue = true;
        }
    }
    // Both limits grow by the same amount: a current limit of 3600 and an original of 7200,
    // extended by 600, become 4200 and 7800.
    long long cur = sv->wallClockLimit, orig = sv->originalWallClockLimit;
    sv->wallClockLimit = extended(cur, seconds);
    sv->originalWallClockLimit = extended(orig, seconds);
    dprintfx(D_FULLDEBUG, 0, "Current Hard Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", cur,
             sv->wallClockLimit);
    dprintfx(D_FULLDEBUG, 0, "Original Hard Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", orig,
             sv->originalWallClockLimit);
    s->adj_expected_end_time(seconds);
    if (requeue) {
        c->wallclockHard().file(s);
        dprintfx(
            D_FULLDEBUG, 0,
            "ModifyJobInboundTransaction::extend_hard_wall_clock_limit: added Step %s with end_time of %d "
            "to wallclockhardqueue\n",
            id, static_cast<int>(clampLimit(s->expected_end_time)));
    }
    return 1;
}

// Works as the hard limit does, on the soft limit's own fields and queue, with one more refusal: a
// soft limit already reached is not extended. The two results are independent, so a request may
// move the hard limit alone.
int ModifyJobInboundTransaction::extend_soft_wall_clock_limit(cmStep *s, long long seconds, int gang) {
    StepVars *sv = s->stepVars();
    string sid = s->id();
    const char *id = sid.c_str();
    if (s->soft_limit_reached) {
        dprintfx(D_FULLDEBUG, 0, "Soft Wall Clock Limit is already expired for step %s.\n", id);
        return 0;
    }
    if (!sv || sv->wallClockSoftLimit == -1) {
        dprintfx(D_FULLDEBUG, 0, "Soft Wall Clock Limit is not specified for step %s.\n", id);
        return 0;
    }
    if (sv->wallClockSoftLimit >= kUnlimited || sv->originalWallClockSoftLimit >= kUnlimited) {
        dprintfx(D_FULLDEBUG, 0, "Soft Wall Clock Limit is unlimited for step %s.\n", id);
        return 0;
    }
    cm *c = cm::thecm;
    bool requeue = false;
    if (!gang && c) {
        // As with the hard limit, the step must be off the queue while its time changes, and
        // requeue remembers whether it has to go back.
        if (!c->wallclockSoft().forget(s)) {
            dprintfx(D_FULLDEBUG, 0, "Step %s is not in Soft Wall Clock Limit queue.\n", id);
        } else {
            dprintfx(D_FULLDEBUG, 0,
                     "ModifyJobInboundTransaction::extend_soft_wall_clock_limit: removed Step %s from "
                     "wallclocksoftqueue\n",
                     id);
            requeue = true;
        }
    }
    long long cur = sv->wallClockSoftLimit, orig = sv->originalWallClockSoftLimit;
    sv->wallClockSoftLimit = extended(cur, seconds);
    sv->originalWallClockSoftLimit = extended(orig, seconds);
    dprintfx(D_FULLDEBUG, 0, "Current Soft Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", cur,
             sv->wallClockSoftLimit);
    dprintfx(D_FULLDEBUG, 0, "Original Soft Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", orig,
             sv->originalWallClockSoftLimit);
    s->adj_soft_limit_end_time(seconds);
    if (requeue) {
        c->wallclockSoft().file(s);
        dprintfx(
            D_FULLDEBUG, 0,
            "ModifyJobInboundTransaction::extend_soft_wall_clock_limit: added Step %s with end_time of %d "
            "to wallclocksoftqueue\n",
            id, static_cast<int>(clampLimit(s->soft_limit_end_time)));
    }
    return 1;
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modify(ZvModifyParms *&p,
                                                                         const string &user, bool admin) {
    Outcome out;
    // For requests that fail before a step is looked up. no_entry makes do_command send empty
    // arrays, where later refusals put in one code and one text.
    auto noEntry = [&](const char *why) {
        dprintfx(D_ALWAYS, 0, "%s", why);
        out.code = -1;
        out.no_entry = true;
        return out;
    };
    if (!p || p->modify_types.size() == 0 || p->steps.size() == 0)
        return noEntry("Error found processing Modify command\n");
    // The cast turns a negative type into a large number, so one comparison catches both ends: -1
    // becomes 4294967295 and is refused just as 8 is.
    unsigned int kind = static_cast<unsigned int>(p->modify_types[0]);
    if (kind > 7) return noEntry("Unknown modify command type\n");
    int code = static_cast<int>(kind);
    Element *value = p->value(0);
    if (!value) return noEntry("Error found processing Modify command: no value\n");
    int ival = 0;
    long long lval = 0;
    string sval;
    bool ok = true;
    // Memory is read as 64 bits, class and account as text, the rest as int. A CPU count is then
    // widened into lval, so both resource changes share one path.
    if (code == ZvModifyParms::CONSUMABLE_MEMORY)
        ok = value->to_int64(lval);
    else if (code == ZvModifyParms::JOB_CLASS || code == ZvModifyParms::ACCOUNT_NO)
        value->to_string(sval);
    else
        ok = value->to_int(ival);
    // Released before ok is tested, so the early return for a bad number does not keep it.
    zv_release_element(value);
    if (!ok) return noEntry("Error found processing Modify command: the value is not a number\n");
    if (code == ZvModifyParms::CONSUMABLE_CPUS) lval = ival;

    string id = p->steps[0];
    dprintfx(D_ALWAYS, 0, "User %s requested to modify step %s\n", user.c_str(), id.c_str());
    cm *c = cm::thecm;
    c->settleArrivals(kWho);
    // The reference taken here lasts until rel_ref at the end and keeps the step alive while its
    // lock is given up in between. Once the step is found there is no early return: refusals break
    // out of the block, so that the locks and the reference are given back in one place.
    cmStep *s = c->findStepRef(id);
    if (!s) {
        dprintfx(D_ALWAYS, 0, "Step %s does not exist\n", id.c_str());
        out.code = -15;
        out.text = id;
        return out;
    }
    dprintfx(D_FULLDEBUG, 0, "User %s requested to modify %s of step %s\n", user.c_str(), keywordName(code),
             id.c_str());
    // The class record is looked up before the step's lock ("classpath" comes first).
    ClassRec *new_class = code == ZvModifyParms::JOB_CLASS ? c->getClass(sval) : nullptr;
    // Only the order of this change joins the caller's wait: the preemptions it causes are not
    // what the command is told.
    std::shared_ptr<StoreWait> wait = StoreWait::current();
    StoreWait::Scope no_wait(nullptr);
    c->lockQueues(kWho);
    StepHold hold(s);
    // This only records the outcome and does not leave the block, so a break has to follow. The
    // class checks use that: group and user are both tested, and when both fail the user's -17
    // replaces the group's -18.
    auto refuse = [&](int rc, const string &text) {
        out.code = rc;
        out.text = text;
    };
    bool forward = true;
    do {
        // These four kinds need an administrator, refused with -13; the other four are also open
        // to the step's owner, refused with -14. Permission is judged before state, so a caller
        // without rights gets one of these codes whatever the step is doing.
        bool needs_admin = code == ZvModifyParms::EXECUTION_FACTOR ||
                           code == ZvModifyParms::WCLIMIT_ADD_MIN || code == ZvModifyParms::PREEMPTABLE ||
                           code == ZvModifyParms::SYSPRIO;
        bool owner = s->job() && s->job()->owner() == user;
        if (needs_admin ? !admin : !(admin || owner)) {
            dprintfx(
                D_FULLDEBUG, 0,
                needs_admin ? "User %s is not a ZV administrator.\n" : "User %s is not the step owner.\n",
                user.c_str());
            dprintfx(D_ALWAYS, 0, "User %s cannot change %s of step %s\n", user.c_str(), keywordName(code),
                     id.c_str());
            refuse(needs_admin ? -13 : -14, id);
            break;
        }
        int st = s->state_code;
        if (terminating(st)) {
            dprintfx(D_FULLDEBUG, 0, "Step %s is in a terminating state.\n", id.c_str());
            refuse(-20, id);
            break;
        }
        // An idle step, for example, is refused an extension with -16, while a running one is
        // refused a class change with -12 below.
        if (code == ZvModifyParms::WCLIMIT_ADD_MIN && !runningLike(st)) {
            dprintfx(D_FULLDEBUG, 0, "Step %s is not in a running-like state.\n", id.c_str());
            refuse(-16, id);
            break;
        }
        if ((code == ZvModifyParms::CONSUMABLE_CPUS || code == ZvModifyParms::CONSUMABLE_MEMORY ||
             code == ZvModifyParms::JOB_CLASS || code == ZvModifyParms::ACCOUNT_NO) &&
            !idleLike(st)) {
            dprintfx(D_FULLDEBUG, 0, "Step %s is not in an idle-like state.\n", id.c_str());
            refuse(-12, id);
            break;
        }
        StepVars *sv = s->stepVars();
        switch (code) {
            case ZvModifyParms::CONSUMABLE_CPUS:
            case ZvModifyParms::CONSUMABLE_MEMORY: {
                bool cpus = code == ZvModifyParms::CONSUMABLE_CPUS;
                dprintfx(D_FULLDEBUG, 0,
                         cpus ? "Modify ConsumableCpus to be %lld\n" : "Modify ConsumableMemory to be %lld\n",
                         lval);
                setConsumable(s, cpus ? "ConsumableCpus" : "ConsumableMemory", lval);
                // Its needs changed: whether it can ever fit is judged again.
                s->fit_checked = false;
                break;
            }
            case ZvModifyParms::JOB_CLASS: {
                dprintfx(D_FULLDEBUG, 0, "Modify JOB_CLASS to be %s\n", sval.c_str());
                string group = sv ? sv->zv_group : string();
                string owner_name = s->job() ? s->job()->owner() : string();
                if (!classDefined(sval)) {
                    dprintfx(D_ALWAYS, 0, "Class \"%s\" is not defined in the configuration.\n",
                             logText(sval).c_str());
                    refuse(ZvModifyParms::UNKNOWN_CLASS, sval);
                    break;
                }
                if (!parse_group_in_class(group, sval)) {
                    dprintfx(D_ALWAYS, 0, "Class \"%s\" is not valid for group \"%s\".\n", sval.c_str(),
                             group.c_str());
                    refuse(-18, group);
                }
                if (!parse_user_in_class(owner_name, sval)) {
                    dprintfx(D_ALWAYS, 0, "Class \"%s\" is not valid for user \"%s\".\n", sval.c_str(),
                             owner_name.c_str());
                    refuse(-17, owner_name);
                }
                // Nothing of the step has been changed up to this point, so a refused class leaves
                // it queued as it was.
                if (out.code) break;
                // The step comes off the queues while it still has its old class and priority, and
                // goes back only after both are new. Its user and group class records belong to
                // the old class and are cleared before add_to_user.
                c->dequeue_step(s);
                c->userQueueOut(s);
                if (sv) sv->class_name = sval;
                // The step counts in its new class from now on.
                if (s->class_rec) s->class_rec->total_steps--;
                s->class_rec = new_class;
                if (s->class_rec) s->class_rec->total_steps++;
                s->user_class_rec = nullptr;
                s->group_class_rec = nullptr;
                if (Stanza *cs = classStanza(sval)) s->class_sysprio = cs->getInt("priority", 0);
                s->storeSysprio(s->calculate_sysprio());
                c->add_to_user(s);
                c->enqueue_step(s);
                c->requestCycle();
                s->recreate_step_vector = 1;
                s->fit_checked = false;
                break;
            }
            case ZvModifyParms::ACCOUNT_NO:
                dprintfx(D_FULLDEBUG, 0, "Modify ACCOUNT_NO to be %s\n", sval.c_str());
                if (sv) sv->account = sval;
                break;
            case ZvModifyParms::PREEMPTABLE:
                // A request for the setting the step already has changes nothing here, but forward
                // stays true and the daemon is still told.
                if (ival == 1 && !s->preemptable) {
                    s->preemptable = 1;
                } else if (ival == 0 && s->preemptable) {
                    // The check locks machines, so the step's lock is given up for it; the queue
                    // lock stays held. The setting changes only after the lock is back and no
                    // overlap was found.
                    hold.give();
                    bool hit = overlapWithReservation(s, 0);
                    hold.take();
                    if (hit) {
                        dprintfx(D_ALWAYS, 0,
                                 "Step %s can not be made non preemptable because overlaps with an existing "
                                 "reservation\n",
                                 id.c_str());
                        refuse(-21, id);
                        break;
                    }
                    s->preemptable = 0;
                }
                break;
            case ZvModifyParms::SYSPRIO:
                dprintfx(D_FULLDEBUG, 0, "Modify SYSPRIO to be a fixed value %d\n", ival);
                c->dequeue_step(s);
                c->userQueueOut(s);
                // The given value is stored directly, not the result of calculate_sysprio, and the
                // flag marks it as fixed. As with a class change, the step is off the queues while
                // its priority changes.
                s->storeSysprio(ival);
                s->step_flags |= Step::SYSPRIO_FIXED;
                c->add_to_user(s);
                c->enqueue_step(s);
                c->requestCycle();
                s->recreate_step_vector = 1;
                break;
            case ZvModifyParms::WCLIMIT_ADD_MIN: {
                // Forwarding has to be earned here: when ival is below 1, or neither limit could
                // be extended, the request ends with code 0 and no order is sent.
                forward = false;
                dprintfx(D_FULLDEBUG, 0, "Increase Wall Clock Limits by %lld minutes\n",
                         static_cast<long long>(ival));
                // Nothing is taken away by a modification, and no limit turns unlimited by one.
                if (ival < 1) break;
                // 30 minutes give 1800 seconds. The product is made in 64 bits and capped, so the
                // cast to int below cannot overflow: 40000000 minutes would be 2400000000 seconds
                // and become 2147483647.
                long long seconds = clampLimit(static_cast<long long>(ival) * 60);
                hold.give();
                bool hit = overlapWithReservation(s, static_cast<int>(seconds));
                hold.take();
                if (hit) {
                    dprintfx(
                        D_ALWAYS, 0,
                        "RES: ModifyJobInboundTransaction::do_command: Request denied: step %s would overlap "
                        "with a reservation if its wall clock limit is extended.\n",
                        id.c_str());
                    refuse(-19, id);
                    break;
                }
                int gang = gangScheduler() ? 1 : 0;
                // The type word carries the result onward: the request's code plus a mark for the
                // gang scheduler and one for each limit that was extended. It is written back into
                // p, which the outbound order takes over, so the daemon can tell which limits
                // moved.
                int word = p->modify_types[0];
                if (gang) word += ZvModifyParms::GANG;
                if (extend_hard_wall_clock_limit(s, seconds, gang)) {
                    word += ZvModifyParms::HARD_WALL_EXTENDED;
                    forward = true;
                }
                if (extend_soft_wall_clock_limit(s, seconds, gang)) {
                    word += ZvModifyParms::SOFT_WALL_EXTENDED;
                    forward = true;
                }
                p->modify_types[0] = word;
                break;
            }
            case ZvModifyParms::EXECUTION_FACTOR: {
                int f = ival, old = s->execution_factor;
                dprintfx(D_FULLDEBUG, 0, "Modify execution factor to be %d\n", f);
                bool started = st == Step::STATE_RUNNING || st == Step::STATE_STARTING;
                // 99 means unpreemptable. Going to 99, or from 99 back to 1-3, needs a running or
                // starting step and is otherwise refused with -11. A change within 1-3 is also
                // open to idle, held, deferred and not queued steps: a preempted step asked to go
                // from 2 to 3 gets -10.
                if (f == 99 && !started) {
                    dprintfx(
                        D_ALWAYS, 0,
                        "User %s cannot change execution factor to 99 (meaning unpreemptable) for step %s "
                        "since it is neither running nor starting.\n",
                        user.c_str(), id.c_str());
                    refuse(-11, id);
                    break;
                }
                if (f >= 1 && f <= 3 && old == 99 && !started) {
                    dprintfx(
                        D_ALWAYS, 0,
                        "User %s cannot change execution factor of unpreemptable (99) step %s back to 1-3 "
                        "since the step is neither running nor starting.\n",
                        user.c_str(), id.c_str());
                    refuse(-11, id);
                    break;
                }
                if (f >= 1 && f <= 3 && old != 99 && !started && st != Step::STATE_IDLE &&
                    st != Step::STATE_HOLD && st != Step::STATE_DEFERRED && st != Step::STATE_NOTQUEUED) {
                    dprintfx(
                        D_ALWAYS, 0,
                        "User %s cannot change execution factor of step %s since it is neither idle, held, "
                        "deferred, notqueued, starting, nor running.\n",
                        user.c_str(), id.c_str());
                    refuse(-10, id);
                    break;
                }
                // An unchanged factor needs no work on the machines, though the order is still
                // forwarded.
                if (f == old) break;
                s->execution_factor = f;
                // Time slices exist only under the gang scheduler: elsewhere the factor is kept.
                if (!gangScheduler()) break;
                // Read before the lock is given up for the helpers, which lock machines. Leaving
                // 99 rewrites the slices and lowers the unpreemptable counts; going to 99 preempts
                // the other steps instead; a change within 1-3 rewrites the slices of a started
                // step only. A step that has not started just keeps the new factor.
                int mpl = s->mplID();
                hold.give();
                if (old == 99) {
                    rewriteTimeSlices(s, f, mpl, true);
                    c->requestCycle();
                } else if (f == 99) {
                    systemPreempt(s);
                } else if (started) {
                    rewriteTimeSlices(s, f, mpl, false);
                    c->requestCycle();
                }
                hold.take();
                break;
            }
        }
    } while (false);

    if (out.code == 0 && forward && s->schedd_machine) {
        // The order takes p over, and clearing p, a reference to the caller's pointer, keeps
        // do_command from releasing it as well. The wait is passed by hand because no_wait hides
        // it from StoreWait::current(). A step without a schedd_machine is changed here only.
        ModifyJobOutboundTransaction *t = new ModifyJobOutboundTransaction(p, wait);
        p = nullptr;
        out.forwarded = true;
        s->schedd_machine->queueTransaction("schedd", 0, t, SOCKET_STREAM);
    }
    // The step goes before "Update Queues": letting the queues go checks them, which takes the
    // trees a step lock ranks after.
    hold.give();
    c->unlockQueues(kWho);
    // The step may be gone after this. hold was given up above, so its destructor finds held_
    // false and does not touch the step.
    s->rel_ref(nullptr);
    return out;
}

int ModifyJobInboundTransaction::do_command() {
    dprintfx(D_ALWAYS, 0, "Got Modify command\n");
    ZvModifyParms *p = readRequest<ZvModifyParms>("Modify");
    // Only a record that cannot be finished ends without an answer; a complete record that gave no
    // request is answered with -1 below.
    if (!stream_->skiprecord()) {
        if (p) zv_release_element(p);
        return status_ = 0;
    }
    Outcome out;
    if (!p) {
        out.code = -1;
        out.no_entry = true;
    } else {
        user_name = requestUser();
        if (p->modify_types.size() > 0) request_kind = p->modify_types[0];
        for (int i = 0; i < p->steps.size(); i++) steplist.push_back(p->steps[i]);
        // Accepted means stored: the order to the step's daemon joins this wait, and the answer
        // follows its acknowledgement (no lock held, the run lock given up, bounded).
        auto wait = std::make_shared<StoreWait>();
        {
            // modify picks the wait up through StoreWait::current(), so the scope has to be open
            // around this call.
            StoreWait::Scope scope(wait);
            out = modify(p, user_name, senderIsAdministrator());
        }
        // p is null here when an order took it over; otherwise the request is still ours to
        // release.
        if (p) zv_release_element(p);
        if (out.code == 0 && !wait->confirmed()) {
            dprintfx(D_ALWAYS, 0,
                     "ModifyJob: the job queue daemon of step %s did not confirm storing the change%s.\n",
                     steplist.empty() ? "" : steplist[0].c_str(), wait->shortfall().c_str());
            // The change already made to the step here is not undone: the code tells the command
            // only that the daemon's storing of it was not confirmed.
            out.code = ZvModifyParms::NOT_CONFIRMED;
            out.text = steplist.empty() ? string() : steplist[0];
        }
    }
    stream_->encode();
    if (out.code == 0) {
        int zero = 0;
        status_ = stream_->route(zero) && stream_->endofrecord(true) ? 1 : 0;
    } else {
        if (!out.no_entry) {
            acks.push_back(out.code);
            stepids.push_back(out.text);
        }
        send_ack_vector();
    }
    cm *c = cm::thecm;
    // The tap follows the answer, and happens even when sending the answer failed, since the
    // requested cycle does not depend on it.
    if (c && c->cycle_requested) {
        dprintfx(D_ALWAYS, 0, "Tapping the negotiator thread.\n");
        c->tapNegotiatorThread();
    }
    return status_;
}

void ModifyJobInboundTransaction::send_ack_vector() {
    // The -1 goes in a record of its own, and the two arrays share the next one. acks and stepids
    // are filled in pairs, so equal positions belong together: a class refused for its group sends
    // -1, then an array holding -18 and an array holding the group's name. A request without an
    // entry sends both arrays empty.
    int minus = -1;
    if (!stream_->route(minus) || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "ModifyJob: Cannot send ack(-1) to zvmodify command.\n");
        status_ = 0;
        return;
    }
    Vector<int> codes(0, 5);
    Vector<string> texts(0, 5);
    for (int a : acks) codes.insert(a);
    for (const string &t : stepids) texts.insert(t);
    Element *ec = Element::allocate_array(codes);
    bool ok = stream_->route(ec);
    // Each array's element is released before its result is tested, so the failure paths do not
    // keep it.
    zv_release_element(ec);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "ModifyJob: Cannot send vector of acks to zvmodify command.\n");
        status_ = 0;
        return;
    }
    Element *et = Element::allocate_array(texts);
    ok = stream_->route(et);
    zv_release_element(et);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "ModifyJob: Cannot send vector of stepids to zvmodify command.\n");
        status_ = 0;
        return;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "ModifyJob: Cannot send end of record\n");
        status_ = 0;
        return;
    }
    // Reached only when both records went out whole. The status tells of the sending, not of the
    // request, so a refusal that was delivered also ends with 1.
    status_ = 1;
}
