// The backfill cycle: the queues walked in order, each waiting step started on what is free,
// started after preemptions, made the top dog (its future start booked in space 1), or left
// waiting; and the immediate steps not placed refused at the end.
#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "Accumulator.h"
#include "ClassRec.h"
#include "ClusterAvailabilitySpace.h"
#include "Hard.h"
#include "JobSortHeuristic.h"
#include "JobStartPreemptCollection.h"
#include "ResourceUpdatingContainer.h"
#include "StepLock.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/ServerPath.h"
#include "model/job/StepVars.h"
#include "model/machine/ResourceAmountTime.h"
#include "reservation/ReservationQueues.h"
#include "reservation/cmReservation.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"
#include "trans/JobNotRunCommand.h"

namespace {
void lockStep(cmStep *s, const char *who) { steplock::lock(s, who); }
void unlockStep(cmStep *s, const char *who) { steplock::unlock(s, who); }
}  // namespace

namespace {
// What a cycle's order holds of one class: the last position of its steps, the last position of a
// step that may preempt it, and whether one of its rules names no class it knows.
struct ClassPositions {
    size_t last = 0, preemptor = 0;
    bool bad_rule = false;
};

// The positions (1 on) of the order's classes, with the steps marked from an earlier cycle and
// the misnamed rules told for each step as it is met. No step lock: the class and the mark change
// only under "Update Queues", which the cycle holds; with lock traces on, each step is locked in
// both passes as the traces tell it.
template <class Walk>
void dependencies(const Walk &walk, std::vector<cmStep *> *marked_now = nullptr) {
    const char *who = "void Hard::computeStepPreemptDependencies()";
    const bool traced = dprintf_flag_is_set(D_LOCKING);
    std::unordered_map<const ClassRec *, ClassPositions> classes;
    const ClassRec *last_class = nullptr;
    ClassPositions *at = nullptr;
    size_t k = 0;
    bool marked = false;
    walk([&](cmStep *s) {
        if (traced) lockStep(s, who);
        k++;
        marked = marked || s->preempt_dependency;
        if (s->class_rec != last_class || !at) {
            last_class = s->class_rec;
            auto [it, added] = classes.try_emplace(last_class);
            at = &it->second;
            if (added && last_class)
                for (const ClassRec::PreemptClassRec &r : last_class->preempt_rules)
                    if (r.name != "allclasses" && !r.cls) at->bad_rule = true;
        }
        at->last = k;
        if (at->bad_rule)
            for (const ClassRec::PreemptClassRec &r : s->class_rec->preempt_rules)
                if (r.name != "allclasses" && !r.cls)
                    dprintfx(D_ALWAYS, 0,
                             "BF PR: computeStepPreemptDependencies() ERROR %s *pclass==NULL for %s!\n",
                             s->id().c_str(), r.name.c_str());
        if (traced) unlockStep(s, who);
    });
    // A step at k waits on a later one whose class's rules name its class (or every class).
    size_t all = 0;
    for (auto &e : classes) {
        if (!e.first) continue;
        for (const ClassRec::PreemptClassRec &r : e.first->preempt_rules) {
            if (r.name == "allclasses") {
                all = std::max(all, e.second.last);
            } else if (r.cls) {
                auto t = classes.find(r.cls);
                if (t != classes.end()) t->second.preemptor = std::max(t->second.preemptor, e.second.last);
            }
        }
    }
    bool any = all > 0;
    for (auto &e : classes) any = any || e.second.preemptor > 0;
    // Nothing may preempt and nothing was marked: the marks stand as they are.
    if (!any && !marked && !traced) return;
    k = 0;
    last_class = nullptr;
    at = nullptr;
    walk([&](cmStep *s) {
        if (traced) lockStep(s, who);
        k++;
        if (s->class_rec != last_class || !at) {
            last_class = s->class_rec;
            at = &classes[last_class];
        }
        s->preempt_dependency = k < at->preemptor || k < all;
        if (marked_now && s->preempt_dependency) marked_now->push_back(s);
        if (traced) unlockStep(s, who);
    });
}

}  // namespace

void Hard::computeStepPreemptDependencies() {
    cm *c = cm::thecm;
    bool rules = false;
    {
        std::lock_guard<std::mutex> hold(c->classRecordsLock());
        for (auto &e : c->classRecords()) rules = rules || !e.second->preempt_rules.empty();
    }
    // Lock traces tell every step's two locks, as a walk of the whole order takes them.
    rules = rules || dprintf_flag_is_set(D_LOCKING);
    // The marks of the last cycle go (a step outside the order is never read for its mark; one
    // that comes back is marked again from this cycle's order): without a rule in any class nothing
    // may preempt, and the order is not walked for it.
    std::vector<cmStep *> before;
    before.swap(marked_);
    if (rules) {
        const auto &preempted = c->systemPreemptedTree();
        const auto &waiting = c->globalWaitTree();
        // The cycle's order: the system-preempted steps, then the global wait queue, walked in place.
        dependencies(
            [&](const auto &f) {
                for (cmStep *s : preempted) f(s);
                for (cmStep *s : waiting) f(s);
            },
            &marked_);
        for (cmStep *s : marked_) s->get_ref(nullptr);
    }
    std::unordered_set<cmStep *> now(marked_.begin(), marked_.end());
    for (cmStep *s : before) {
        if (!now.count(s)) s->preempt_dependency = false;
        s->rel_ref(nullptr);
    }
}

void Hard::computeStepPreemptDependencies(const std::vector<cmStep *> &order) {
    dependencies([&order](const auto &f) {
        for (cmStep *s : order) f(s);
    });
}

// ---------------------------------------------------------------- the top dog

std::vector<std::pair<long long, long long>> Hard::reservationPeriods(const char *who) {
    const unsigned long long kRes = D_RESERVATION | D_NEGOTIATE;
    const long long now = ResourceAmountTime::timeAt(0);
    std::vector<std::pair<long long, long long>> periods;
    for (cmReservation *r : cmReservation::all()) {
        // Its state and times change under its lock (a change or a cancel on another thread).
        r->contextReadLock();
        int st = r->reservation_state_code;
        long long begin = r->start_time, end = r->periodEnd();
        string rid = r->reservation_id;
        r->contextUnLock();
        if (st != Reservation::CANCEL && st != Reservation::COMPLETE && end > now) {
            dprintfx(kRes, 0, "RES: %s: Adding reservation %s start time %d.\n", who, rid.c_str(),
                     static_cast<int>(begin));
            periods.emplace_back(begin, end);
        }
        r->rel_ref(__PRETTY_FUNCTION__);
    }
    dprintfx(kRes, 0, "RES: %s: %d reservations in the system.\n", who, static_cast<int>(periods.size()));
    std::sort(periods.begin(), periods.end());
    return periods;
}

void Hard::walkSubIntervals(ClusterAvailabilitySpace &space,
                            const std::vector<std::pair<long long, long long>> &periods, long long W,
                            const char *who) {
    const unsigned long long kRes = D_RESERVATION | D_NEGOTIATE;
    // The binary search needs a fit at one point to hold at every later one of its stretch. A
    // step begun at t runs into a reservation when t + W passes its start and t is before its end;
    // while that set stays the same, later points only free more. A fit at a running step's end
    // before a reservation does not hold at a later point that runs into it, so the stretch ends
    // there; the points up to the reservation's end form the next one.
    auto into = [&](long long t, size_t i) { return periods[i].first - W < t && t < periods[i].second; };
    auto time = [&](int i) { return space.containers[static_cast<size_t>(i)]->getExpectedEndTime(); };
    int s = 0;
    while (s < space.count && !space.best) {
        const long long t = time(s);
        dprintfx(kRes, 0, "RES: %s: Time at beginning of sub-interval: %d.\n", who, static_cast<int>(t));
        // The stretch goes on while a step begun at its points runs into the same reservations.
        auto same = [&](long long u) {
            for (size_t i = 0; i < periods.size(); i++)
                if (into(t, i) != into(u, i)) return false;
            return true;
        };
        int e = s + 1;  // the stretch holds its first point at least, so the walk always moves on
        while (e < space.count && same(time(e))) e++;
        if (e == space.count) {
            dprintfx(kRes, 0, "RES: %s: This is the last sub-interval.\n", who);
        } else {
            dprintfx(kRes, 0, "RES: %s: Time at end of sub-interval: %d.\n", who, static_cast<int>(time(e)));
        }
        space.lowerBound(s, e);
        s = e;
    }
}

bool Hard::compute_top_dog_start_time(cmStep *s) {
    const char *who = "bool Hard::compute_top_dog_start_time(cmStep*)";
    int saved_cur = ResourceAmountTime::currentVirtualSpace;
    int saved_last = ResourceAmountTime::lastInterferingVirtualSpace;
    ResourceAmountTime::numberVirtualSpaces = 2;
    if (ResourceAmountTime::systemTimeAtVirtualSpace.size() < 2)
        ResourceAmountTime::setTimeAt(1, ResourceAmountTime::NO_TIME);
    PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(1);
    bool preempted = s->state_code == Step::STATE_PREEMPTED;
    ResourceAmountTime::currentVirtualSpace = 1;
    ResourceAmountTime::lastInterferingVirtualSpace = 1;
    ClusterAvailabilityTDSpace space(s, this);
    space.initialize();
    const std::vector<std::pair<long long, long long>> periods = reservationPeriods(who);
    StepVars *sv = s->stepVars();
    const long long W = sv ? sv->wallClockLimit : 0;
    planning_top_dog_ = true;
    walkSubIntervals(space, periods, W, who);
    planning_top_dog_ = false;
    bool ok = space.best != nullptr;
    if (ok) {
        space.setCurrentIndex({space.solution_index, &space});
        ResourceAmountTime::setTimeAt(1, space.solution_time);
        if (!preempted) virtual_assign_step(s, space.best, space.solution_index != space.probe_index);
        PreemptResourcesTracker::decreaseVirtualResourcesBy(
            s, preempted ? PreemptResourcesTracker::SUSPEND : PreemptResourcesTracker::TERMINATE);
        setTopDogStartClassConstraints(s);
        if (!preempted) virtual_unassign_step(s);
    }
    ResourceAmountTime::currentVirtualSpace = saved_cur;
    ResourceAmountTime::lastInterferingVirtualSpace = saved_last;
    if (ok)
        dprintfx(D_ALWAYS, 0, "BF PR: TopDog = %s, now = %d, future = %d\n", s->id().c_str(),
                 ResourceAmountTime::timeAt(0), ResourceAmountTime::timeAt(1));
    else
        dprintfx(D_ALWAYS, 0, "BF PR: TopDog = %s, now = %d, NO SOLUTION :-(\n", s->id().c_str(),
                 ResourceAmountTime::timeAt(0));
    return ok;
}

// ---------------------------------------------------------------- preemption

namespace {
// Hands the step to the collection: the collection ranks before the step's lock.
void toCollection(cmStep *s, std::vector<cmStep *> *direct, std::vector<cmStep *> *indirect) {
    const char *who = "void Hard::do_dispatching_schedule_step(cmStep*, int&, time_t&, cmStep*&)";
    JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
    unlockStep(s, who);
    col->lock(who);
    lockStep(s, who);
    if (direct)
        col->addStartingCMStep(s, *direct, *indirect);
    else
        col->addStartingCMStep(s);
    col->unlock(who);
}
}  // namespace

bool Hard::schedule_step_using_preemption(cmStep *s, cmStep *&topDog) {
    const char *who = "bool Hard::schedule_step_using_preemption(cmStep*, cmStep*&)";
    JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
    dprintfx(D_NEGOTIATE, 0, "BF PR: schedule_step_using_preemption(%s)\n", s->id().c_str());
    if (!s->reservation_id.empty()) {
        dprintfx(D_NEGOTIATE, 0, "BF PR: PREEMPT. %s is bound to reservation; preemption disabled for it.\n",
                 s->id().c_str());
        return false;
    }
    if (!s->class_rec || s->class_rec->preempt_rules.empty()) {
        dprintfx(D_NEGOTIATE, 0, "BF PR: PREEMPT. %s has no preempt rules defined.\n", s->id().c_str());
        return false;
    }
    bool preempted = s->state_code == Step::STATE_PREEMPTED;
    dprintfx(D_NEGOTIATE, 0, "BF PR: PREEMPT. Will preemption help?\n");
    int saved_last = ResourceAmountTime::lastInterferingVirtualSpace;
    if (topDog && saved_last > 0 && s->canPreemptStep(topDog)) {
        ResourceAmountTime::lastInterferingVirtualSpace = 0;
        Accumulator *a = schedule_step(s, 0);
        if (!a) {
            dprintfx(D_NEGOTIATE, 0, "BF PR: PREEMPT. With just TopDog preempted, not enough resources.\n");
        } else {
            dprintfx(D_NEGOTIATE, 0, "BF PR: PREEMPT. Preemption helps!!!!\n");
            dprintfx(D_NEGOTIATE, 0,
                     "BF PR: PREEMPT. TopDog %s preempted by %s. Recomputing TopDog start time\n",
                     topDog->id().c_str(), s->id().c_str());
            if (!preempted) virtual_assign_step(s, a, false);
            delete a;
            ResourceAmountTime::lastInterferingVirtualSpace = saved_last;
            toCollection(s, nullptr, nullptr);
            unlockStep(s, who);
            lockStep(topDog, who);
            if (!compute_top_dog_start_time(topDog)) {
                dprintfx(
                    D_ALWAYS, 0,
                    "BF PR: ERROR: After preempting only TopDog %s, could not recompute its future start "
                    "time!!\n",
                    topDog->id().c_str());
                unlockStep(topDog, who);
                topDog = nullptr;
            } else {
                unlockStep(topDog, who);
            }
            lockStep(s, who);
            return true;
        }
    }
    ClusterAvailabilityPreemptSpace space(s, this);
    space.initialize();
    if (space.count == 0) {
        dprintfx(D_NEGOTIATE, 0, "BF PR: PREEMPT. There is nothing to be preempted.\n");
        ResourceAmountTime::lastInterferingVirtualSpace = saved_last;
        return false;
    }
    JobSortHeuristic heuristic(s, &space.containers);
    if (*ClusterAvailabilitySpaceIter{space.count - 1, &space} < 1) {
        dprintfx(D_NEGOTIATE, 0, "BF PR: PREEMPT. If P_s is preempted, still no solution.\n");
        space.reset();
        ResourceAmountTime::lastInterferingVirtualSpace = saved_last;
        return false;
    }
    dprintfx(D_NEGOTIATE, 0, "BF PR: PREEMPT. Preemption helps!!!!\n");
    // Every candidate is given back now, so the new order changes nothing yet; the search then
    // moves down from the full set.
    heuristic.sort();
    int k = space.count - 1;
    if (space.count > 1) k = space.lowerBound(0, space.count - 1);
    if (!space.best || k >= space.count) {
        dprintfx(D_ALWAYS, 0,
                 "BF PR: ERROR: Computational inconsistency at schedule_step_using_preemption(%s)\n",
                 s->id().c_str());
        space.reset();
        ResourceAmountTime::lastInterferingVirtualSpace = saved_last;
        return false;
    }
    space.setCurrentIndex({k, &space});
    if (!preempted) virtual_assign_step(s, space.best, k != space.probe_index);
    for (int i = k + 1; i < space.count; i++) space.containers[i]->enabled = false;
    int remaining = k + 1;
    std::vector<cmStep *> direct, indirect;
    for (int i = 0; i <= k; i++) {
        ResourceUpdatingContainer *c = space.containers[i];
        if (c->type() == ResourceUpdatingContainer::CMSTEP) {
            auto *rc = static_cast<ResourceUpdatingCMStepContainer *>(c);
            cmStep *victim = rc->step;
            int type = 1;
            s->getPreemptRuleForStep(victim, type);
            bool keep = true;
            if (!(type == 0 && s->sharesMachinesWithStep(victim)) && remaining > 1) {
                PreemptResourcesTracker::initializeRequirementsOnResources(s,
                                                                           PreemptResourcesTracker::SUSPEND);
                PreemptResourcesTracker::increaseRequirementsOnResourcesBy(victim, rc->method);
                dprintfx(D_NEGOTIATE, 0, "BF PR: req=%s, cur=%s\n", victim->id().c_str(), s->id().c_str());
                if (test_schedule_with_requirements(s, preempted ? PreemptResourcesTracker::SUSPEND
                                                                 : PreemptResourcesTracker::TERMINATE)) {
                    c->decreaseVirtualResources();
                    c->enabled = false;
                    remaining--;
                    keep = false;
                }
            }
            if (keep) direct.push_back(victim);
        } else if (c->type() == ResourceUpdatingContainer::STARTING_CMSTEP) {
            auto *sc = static_cast<ResourceUpdatingStartingCMStepContainer *>(c);
            cmStep *victim = sc->starting->step;
            unlockStep(s, who);
            col->lock(who);
            lockStep(s, who);
            col->preemptStartingCMStep(sc->starting);
            col->unlock(who);
            c->enabled = false;
            if (victim->state_code == Step::STATE_IDLE) virtual_unassign_step(victim);
        }
    }
    ResourceAmountTime::lastInterferingVirtualSpace = saved_last;
    for (ResourceUpdatingContainer *c : space.containers) c->decreaseVirtualResources();
    space.current_index = -1;
    toCollection(s, &direct, &indirect);
    return true;
}

// ---------------------------------------------------------------- the cycle

void Hard::do_dispatching() {
    Scheduler::do_dispatching();
    cm *c = cm::thecm;
    JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
    if (!col->scheduler) col->scheduler = this;
    dprintfx(D_ALWAYS, 0, "Enter Hard::do_dispatching\n");
    long now = static_cast<long>(ZvClock::seconds());
    double start_us = c->stampNow();
    long deadline = 0;
    ZvCluster *cl = ZvConfig::this_cluster;
    int limit = cl ? cl->cycle_time_limit : 0;
    if (limit > 0) {
        dprintfx(D_ALWAYS, 0, "NEGOTIATOR_CYCLE_TIME_LIMIT is set to %d seconds\n", limit);
        deadline = now + limit;
    }
    ServerPath &sp = c->serverPath();
    dprintfx(D_LOCKING, 0, " LOCK: Requested lock for serverpath in Hard::do_dispatching\n");
    sp.writeLock("Hard::do_dispatching");
    dprintfx(D_LOCKING, 0, " LOCK: Acquired lock for serverpath in Hard::do_dispatching\n");
    c->lockQueues("do_dispatching");
    in_cycle_ = true;
    server_list_read_ = false;
    c->refuse_never_fitting();
    ResourceAmountTime::reset(static_cast<int>(now));
    ResourceAmountTime::setTimeAt(1, ResourceAmountTime::NO_TIME);
    dprintfx(D_NEGOTIATE, 0, "BF PR: do_dispatching();\n");
    int domains = num_domains;
    initializeResources(free_machines, domains);
    col->removePreemptSuccessCMSteps();
    computeStepPreemptDependencies();
    // Like waiting steps share the machine maps made in the walks ("serverpath" stays held).
    // (Not with lock traces on: each map then locks every machine, as the traces tell it.)
    shareMaps(!dprintf_flag_is_set(D_LOCKING));
    dprintfx(D_NEGOTIATE, 0, "BF PR: total preempted job steps = %d\n",
             static_cast<int>(c->countIn(cm::SYSTEM_PREEMPTED_QUEUE)));
    cmStep *topDog = nullptr;
    if (!do_dispatching_time_is_up(deadline, "preempted steps"))
        do_dispatching(cm::SYSTEM_PREEMPTED_QUEUE, topDog, deadline);
    bool preempted_top_dog = topDog != nullptr;
    dispatchReservations(topDog, preempted_top_dog, deadline);
    if (!do_dispatching_time_is_up(deadline, "global wait")) {
        if (!preempted_top_dog) topDog = nullptr;
        dprintfx(D_NEGOTIATE, 0, "Calling do_dispatching for globalwaitpath.\n");
        do_dispatching(cm::GLOBAL_WAIT_QUEUE, topDog, deadline);
    }
    shareMaps(false);
    col->startStartableCMSteps();
    col->removeStuckStartingCMSteps();
    in_cycle_ = false;
    server_list_.clear();
    dprintfx(D_LOCKING, 0, " LOCK: Released lock for serverpath in Hard::do_dispatching\n");
    sp.unlock("Hard::do_dispatching");
    refuseImmediateSteps();
    c->cycle_requested = 0;
    c->unlockQueues("do_dispatching");
    dprintfx(D_LOCKING, 0, " LOCK: Queues lock was released for %s\n", "do_dispatching");
    double elapsed = (c->stampNow() - start_us) / 1000000.0;
    c->negotiation_time += elapsed;
    dprintfx(D_ALWAYS, 0, "Do_hard_dispatching_time = %f seconds, cumulative = %f\n\n", elapsed,
             c->negotiation_time);
}

// The active reservations: each one's waiting steps in its order, with a top dog of its own
// unless the preempted steps gave the cycle one; then an idle REMOVE_ON_IDLE one is cancelled and
// a SHARED one without schedulable steps is shared from now on.
void Hard::dispatchReservations(cmStep *&topDog, bool preempted_top_dog, long long deadline) {
    ReservationQueues &q = ReservationQueues::the();
    std::vector<cmReservation *> idle;
    long limit = static_cast<long>(deadline);
    // A reference each: a cancel in the walk may take a reservation out of the active ones.
    std::vector<cmReservation *> active = q.active;
    for (cmReservation *r : active) r->get_ref(__PRETTY_FUNCTION__);
    for (cmReservation *r : active) {
        if (do_dispatching_time_is_up(deadline, "reservation steps")) break;
        if (!r->reswaitpath.empty()) {
            dprintfx(D_NEGOTIATE | D_RESERVATION, 0,
                     "RES: Calling do_dispatching for reservation %s with %d steps\n",
                     r->reservation_id.c_str(), static_cast<int>(r->reswaitpath.size()));
            if (!preempted_top_dog) topDog = nullptr;
            do_dispatching(r, topDog, limit);
        }
        bool settled = !topDog || r->reswaitpath.empty();
        // A step the collection starts at the cycle's end runs there already.
        bool starting = std::any_of(r->reswaitpath.begin(), r->reswaitpath.end(),
                                    [](cmStep *w) { return w->on_collection; });
        if ((r->mode & Reservation::REMOVE_ON_IDLE) && r->resrunningstepspath.empty() && settled &&
            !starting) {
            dprintfx(D_ALWAYS, 0,
                     "RES: Reservation %s with REMOVE_ON_IDLE mode set is now idle and will be removed.\n",
                     r->reservation_id.c_str());
            idle.push_back(r);
        } else if ((r->mode & Reservation::SHARED) && r->reservation_state_code == Reservation::ACTIVE &&
                   settled) {
            dprintfx(D_ALWAYS, 0,
                     "RES: Reservation %s with SHARED mode set has no more schedulable steps and will be "
                     "shared.\n",
                     r->reservation_id.c_str());
            r->setReservationStatus(Reservation::ACTIVE_SHARED);
            r->incrementReservationUpdateCount();
            sendReservationData(r);
        }
    }
    for (cmReservation *r : idle) q.cancel(r, "REMOVE_ON_IDLE");
    for (cmReservation *r : active) r->rel_ref(__PRETTY_FUNCTION__);
}

void Hard::refuseImmediateSteps() {
    const char *who = "void Hard::do_dispatching()";
    cm *c = cm::thecm;
    JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
    std::vector<cmStep *> list;
    list.swap(c->immediate_steps_list);
    c->immediateChanged();
    for (cmStep *s : list) {
        lockStep(s, who);
        bool refuse = !s->holdsMachines() && !s->on_collection &&
                      (s->state_code == Step::STATE_IDLE || s->state_code == Step::STATE_PREEMPTED);
        unlockStep(s, who);
        if (refuse) {
            if (s->negotiator_messages.empty()) {
                string m;
                dprintfToBuf(
                    m, D_NLS | D_ALWAYS | D_NOHEADER, 30, 20,
                    "%s: 2544-870 Step %s was not considered to be run in this scheduling cycle due to its "
                    "relatively low priority or because there are not enough free resources.\n",
                    dprintf_command(), s->id().c_str());
                s->negotiator_messages += m;
            }
            col->lock(who);
            lockStep(s, who);
            col->postTerminateSuccessEventHandler(s, col->terminateSuccessEventHandler(s));
            unlockStep(s, who);
            col->unlock(who);
            if (s->schedd_machine) {
                s->schedd_machine->queueTransaction(
                    "schedd", 0, new JobNotRunCommand(s->id(), s->negotiator_messages), SOCKET_STREAM);
                dprintfx(D_ALWAYS, 0,
                         "Sent JobNotRunCommand to schedd on %s for immediate step %s that was not scheduled "
                         "in this "
                         "cycle\n",
                         s->schedd_machine->name().c_str(), s->id().c_str());
            }
            // Changed under its own lock: the status handlers read it.
            lockStep(s, who);
            c->dequeue_step(s);
            s->changeState(Step::STATE_NOTRUN);
            c->enqueue_step(s);
            unlockStep(s, who);
        }
        s->rel_ref(nullptr);  // the list's
    }
}

void Hard::do_dispatching(int queue, cmStep *&topDog, long &deadline) {
    cm *c = cm::thecm;
    if (static_cast<cm::WalkQueue>(queue) == cm::SYSTEM_PREEMPTED_QUEUE)
        walkQueue(c->systemPreemptedTree(), topDog, deadline);
    else
        walkQueue(c->globalWaitTree(), topDog, deadline);
}

void Hard::do_dispatching(cmReservation *r, cmStep *&topDog, long &deadline) {
    walkQueue(r->reswaitpath, topDog, deadline);
}

template <class Tree>
void Hard::walkQueue(const Tree &tree, cmStep *&topDog, long &deadline) {
    if (!topDog) ResourceAmountTime::setTimeAt(1, ResourceAmountTime::NO_TIME);
    if (tree.empty()) return;
    auto at = tree.begin();
    cmStep *cur = *at;
    // Whether at still points at cur: a skipped step changes no queue, a placement may.
    bool in_place = true;
    // The reference taken on cur before its predecessor's placement (which may take it out).
    cmStep *held = nullptr;
    int looked = 0, skipped_again = 0;
    constexpr int kSkipNoInitiators = 1, kSkipBelowThreshold = 2;
    ZvCluster *cl = ZvConfig::this_cluster;
    const char *who = "void Hard::do_dispatching(BTreeManager<cmStep, cmStep>&, cmStep*&, time_t&)";
    while (cur) {
        long now = deadline != 0 ? static_cast<long>(ZvClock::seconds()) : 0;
        if (deadline != 0 && deadline < now) {
            dprintfx(D_ALWAYS, 0,
                     "Exceeded NEGOTIATOR_CYCLE_TIME_LIMIT of %d, ending this dispatching cycle after "
                     "looking at %d "
                     "steps\n",
                     cl ? cl->cycle_time_limit : 0, looked);
            break;
        }
        // A step that left the queue while it was walked ends the walk of that queue.
        if (!in_place) {
            at = tree.find(cur);
            // The order's keys may have changed under a step: then look it up by identity.
            if (at == tree.end() || *at != cur) at = std::find(tree.begin(), tree.end(), cur);
            if (at == tree.end()) break;
        }
        auto after = std::next(at);
        cmStep *next = after == tree.end() ? nullptr : *after;
        // Each step's reason is written once, when it is first passed over for it; the repeats of
        // later cycles are counted (a line per waiting step per cycle is most of a long queue's cycle).
        // Read without the step's lock or a reference: its class and priority change, and it leaves
        // the queue, only under "Update Queues", which the cycle holds; the mark is the walk's own.
        int skip = 0;
        if (free_machines == 0 && topDog && (!cur->class_rec || cur->class_rec->preempt_rules.empty()))
            skip = kSkipNoInitiators;
        else if (cl && cur->q_sysprio < cl->sysprio_threshold)
            skip = kSkipBelowThreshold;
        // With lock traces on, a passed-over step is locked too, as the traces tell it.
        const bool lock_skipped = skip != 0 && dprintf_flag_is_set(D_LOCKING);
        if (lock_skipped) lockStep(cur, who);
        if (skip == 0) {
            // A placement may take either out of the queue: both stay referenced meanwhile.
            cur->get_ref(nullptr);
            if (next) next->get_ref(nullptr);
            lockStep(cur, who);
            cur->skip_told = 0;
            do_dispatching_schedule_step(cur, looked, now, topDog);
            unlockStep(cur, who);
            cur->rel_ref(nullptr);
            in_place = false;
        } else {
            if (cur->skip_told == skip) {
                skipped_again++;
            } else {
                cur->skip_told = skip;
                if (skip == kSkipNoInitiators)
                    dprintfx(D_ALWAYS, 0,
                             "There are no machines with available initiators, skipping step %s.\n",
                             cur->id().c_str());
                else
                    dprintfx(D_ALWAYS, 0,
                             "The q_sysprio (%d) is below the threshold (%d), skipping step %s.\n",
                             cur->q_sysprio, cl->sysprio_threshold, cur->id().c_str());
            }
            at = after;
            in_place = true;
        }
        if (lock_skipped) unlockStep(cur, who);
        looked++;
        steps_looked_at++;
        if (held) held->rel_ref(nullptr);
        held = skip == 0 ? next : nullptr;
        cur = next;
    }
    if (held) held->rel_ref(nullptr);
    if (skipped_again > 0)
        dprintfx(D_ALWAYS, 0, "%d steps were skipped again for the reason already written for each.\n",
                 skipped_again);
}

void Hard::do_dispatching_schedule_step(cmStep *s, int &index, long &now, cmStep *&topDog) {
    (void)now;
    // id() answers a copy: keep it for as long as the pointer is used.
    const string sid = s->id();
    const char *id = sid.c_str();
    dprintfx(D_NEGOTIATE, 0, "BF PR: do_dispatching considering %s\n", id);
    if (topDog)
        dprintfx(D_NEGOTIATE, 0, "BF PR: top_dog is step %s.\n", topDog->id().c_str());
    else
        dprintfx(D_NEGOTIATE, 0, "BF PR: There is no top_dog yet.\n");
    if (s->on_collection) {
        dprintfx(D_NEGOTIATE, 0, "BF PR: step %s is on the JobStartPreemptCollection, skipping it.\n", id);
        return;
    }
    int st = s->state_code;
    if (st == Step::STATE_PREEMPT_PENDING) {
        dprintfx(D_NEGOTIATE, 0,
                 "BF PR: do_dispatching_schedule_step(%s) skipping this PREEMPT_PENDING step.\n", id);
        return;
    }
    if (st != Step::STATE_PREEMPTED && st != Step::STATE_IDLE) {
        dprintfx(D_ALWAYS, 0,
                 "BF PR: do_dispatching expected step in PREEMPTED or IDLE state, but got step in state %s; "
                 "ignoring "
                 "this step\n",
                 Step::stateName(st));
        return;
    }
    s->negotiator_messages = "";
    dprintfx(D_NEGOTIATE, 0, "Looking at step %s\n", id);
    if (ZvCluster *cl = ZvConfig::this_cluster) cl->initResolveResources();
    cm *c = cm::thecm;
    dprintfx(
        D_NEGOTIATE, 0, "step %s's machine # %d, cmMachine's # %d, map time %d, domain_changed time %d\n", id,
        s->map_machines, c->machineCount(), static_cast<int>(s->map_time), static_cast<int>(domain_changed));
    if (st == Step::STATE_IDLE && (c->machineCount() > s->map_machines || s->recreate_step_vector > 0 ||
                                   s->map_time == 0 || s->map_generation != domain_generation))
        create_vector_map(s, cycleServerList(), c->machineCount());
    dprintfx(D_NEGOTIATE, 0, "Scheduling step %s, index %d, NumberOfBits %d\n", id, index, NumberOfBits);
    ResourceAmountTime::currentVirtualSpace = 0;
    compute_top_dog_interference(s, topDog);
    if (Accumulator *a = schedule_step(s, 0)) {
        if (st == Step::STATE_IDLE) virtual_assign_step(s, a, false);
        delete a;
        toCollection(s, nullptr, nullptr);
        return;
    }
    dprintfx(D_NEGOTIATE, 0, "BF PR: NO SOLUTION IN V0 :-(. Trying preemption, then top-dog\n");
    if (schedule_step_using_preemption(s, topDog)) return;
    if (!topDog) {
        if (compute_top_dog_start_time(s)) topDog = s;
        return;
    }
    if (topDog == s)
        dprintfx(D_NEGOTIATE, 0, "BF PR: ERROR: Scheduled step %s which is already a TopDog\n", id);
    else
        dprintfx(D_NEGOTIATE, 0, "BF PR: Not enough resources for %s\n", id);
}
