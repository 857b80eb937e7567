/*
 * Finds the lowest point in an ordered list of releasable work at which a step can be placed.
 * retrieveResourceContainers fills the list, lowerBound bisects its indexes, and a probe moves the
 * current index and asks the scheduler for a placement. Index and virtual resources move together,
 * so a change of position has to go through setCurrentIndex, and reset() takes back what was
 * released. The placement at the lowest index found so far stays in best. The two derived spaces
 * differ in what they gather and in whether the virtual time moves with the index.
 */
#include "ClusterAvailabilitySpace.h"

#include <algorithm>
#include <climits>

#include "Accumulator.h"
#include "Hard.h"
#include "JobStartPreemptCollection.h"
#include "ResourceUpdatingContainer.h"
#include "StepLock.h"
#include "cm.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/job/StepVars.h"
#include "model/machine/ResourceAmountTime.h"
#include "reservation/cmReservation.h"
#include "thread/LockOrder.h"
#include "util/zvtext.h"

namespace {
const char *const kName = "JobStartPreemptCollection";

// The gathering methods give the step's lock up with this and take it again once the collection is
// locked. What was read from the step before the first call may have changed by the second.
void relock(cmStep *s, bool take, const char *who) {
    if (take)
        steplock::lock(s, who);
    else
        steplock::unlock(s, who);
}

// A starting step's end if it started now: now plus its hard limit, never before now.
long startingEnd(cmStep *s, int now) {
    StepVars *sv = s->stepVars();
    long long limit = sv ? sv->wallClockLimit : -1;
    // No limit, or no step variables, gives INT_MAX, so such work sorts behind work with a known
    // end.
    if (limit < 0) return INT_MAX;
    // The sum is made in 64 bits: now 1000 and limit 600 give 1600. A converted value that falls
    // before now counts as no known end.
    int end = i64toi32(static_cast<long long>(now) + limit);
    return end < now ? INT_MAX : end;
}

bool boundToReservation(cmStep *s) { return !s->reservation_id.empty(); }
}  // namespace

int ClusterAvailabilitySpaceIter::operator*() const {
    // This call is virtual, so a probe in the top-dog space also moves the virtual time before the
    // step is tried. Reading the iterator thus changes the space and leaves it at the probed
    // index.
    space->setCurrentIndex(*this);
    return space->solutionExistsAtCurrentIndex() ? 1 : 0;
}

ClusterAvailabilitySpace::~ClusterAvailabilitySpace() {
    clearContainers();
    delete best;
}

void ClusterAvailabilitySpace::clearContainers() {
    for (ResourceUpdatingContainer *c : containers) delete c;
    containers.clear();
}

// Index i means that entries 0 to i are given back, and -1 that none is. From -1 to 2 this
// releases entries 0, 1 and 2; from 2 to 0 it takes back 2 and then 1, the reverse of the release
// order.
void ClusterAvailabilitySpace::setCurrentIndex(ClusterAvailabilitySpaceIter it) {
    int to = it.index;
    dprintfx(D_NEGOTIATE, 0, "BF PR: setCurrentIndex(thisIndex=%d, lastIndex=%d)\n", to, current_index);
    // With nothing to release only the number moves. The entries must not be replaced while the
    // index stands above -1, since a later move back would take resources from entries that never
    // gave them.
    if (to == current_index || empty || containers.empty()) {
        current_index = to;
        return;
    }
    int n = static_cast<int>(containers.size());
    if (to > current_index) {
        for (int i = current_index + 1; i <= to && i < n; i++) containers[i]->increaseVirtualResources();
    } else {
        // The index may lie past the last entry. The walk forward stopped at the last real one, so
        // the walk back starts there.
        for (int i = std::min(current_index, n - 1); i > to; i--) containers[i]->decreaseVirtualResources();
    }
    current_index = to;
}

bool ClusterAvailabilitySpace::solutionExistsAtCurrentIndex() {
    if (empty) return false;
    // best already holds the placement for this index, so no second search is made.
    if (solution_index == current_index) return true;
    probe_index = current_index;
    Accumulator *a = scheduler->schedule_step(step, 0);
    dprintfx(D_NEGOTIATE, 0, "BF PR: solutionExistsAtCurrentIndex(), lo,mid,hi,sol?: %2d %2d %2d %s\n", 0,
             current_index, count - 1, a ? "T" : "F");
    if (!a) return false;
    // The placement returned by schedule_step is owned here. One found above the best index only
    // proves that the step fits and is dropped; one found lower replaces best. NO_SOLUTION is
    // larger than a real index, so the first placement found is kept.
    if (solution_index <= current_index) {
        delete a;
    } else {
        delete best;
        best = a;
        solution_index = current_index;
        // The entry at this index is the last one that had to give its resources back, so its end
        // is the time of the solution. At index -1 nothing had to end and the time is 0.
        solution_time = current_index >= 0 && current_index < static_cast<int>(containers.size())
                            ? containers[current_index]->getExpectedEndTime()
                            : 0;
    }
    return true;
}

// With lo 0, hi 5 and a fit from index 3 on, the probes are 2 (no), 4 (yes) and 3 (yes), and the
// answer is 3. The space is left at the last index probed, which need not be the answer.
int ClusterAvailabilitySpace::lowerBound(int lo, int hi) {
    int len = hi - lo;
    while (len > 0) {
        int half = len / 2;
        int mid = lo + half;
        if (*ClusterAvailabilitySpaceIter{mid, this} < 1) {
            lo = mid + 1;
            len -= half + 1;
        } else {
            len = half;
        }
    }
    return lo;
}

void ClusterAvailabilityTDSpace::setCurrentIndex(ClusterAvailabilitySpaceIter it) {
    // The resources move first, then the time of the current virtual space is set to the end of
    // the entry reached, so the step is tried as of that moment. An index outside the entries, as
    // after reset(), leaves the time as it was.
    ClusterAvailabilitySpace::setCurrentIndex(it);
    if (current_index >= 0 && current_index < static_cast<int>(containers.size()))
        ResourceAmountTime::setTimeAt(ResourceAmountTime::currentVirtualSpace,
                                      containers[current_index]->getExpectedEndTime());
}

void ClusterAvailabilityTDSpace::printResourceContainers() const {
    if (!dprintf_flag_is_set(D_NEGOTIATE)) return;
    for (ResourceUpdatingContainer *c : containers) c->dprintfMe();
    dprintfx(D_NEGOTIATE, 0, "BF PR: total running steps = %d; total unique end times = %d\n", gathered,
             unique_end_times);
}

// Collects the ends of starting steps, steps under way and reservations, sorts them by time and
// folds equal ends into one entry, so that one index stands for one moment.
void ClusterAvailabilityTDSpace::retrieveResourceContainers() {
    const char *who = "virtual void ClusterAvailabilityTDSpace::retrieveResourceContainers()";
    JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
    int now = ResourceAmountTime::timeAt(0);
    std::vector<ResourceUpdatingContainer *> got;
    // The step tree and the collection rank before step locks.
    relock(step, false, who);
    // Every step the negotiator holds that is under way (the cycle holds "Update Queues", so none
    // changes its state meanwhile): only those are copied, not the waiting ones.
    std::vector<cmStep *> all = cm::thecm->stepRefs([](const cmStep *s) {
        int st = s->state_code;
        return (st == Step::STATE_RUNNING || st == Step::STATE_PENDING || st == Step::STATE_STARTING ||
                st == Step::STATE_RESUME_PENDING || st == Step::STATE_REMOVE_PENDING) &&
               !s->resources_released;
    });
    col->readLock(who);
    relock(step, true, who);
    for (StartingCMStepContainer *w : col->startingList()) {
        if (w->step->state_code == Step::STATE_REMOVE_PENDING) continue;
        auto *c = new ResourceUpdatingStartingCMStepContainer(w, startingEnd(w->step, now));
        c->method = PreemptResourcesTracker::TERMINATE;
        got.push_back(c);
    }
    col->unlock(who);
    for (cmStep *s : all)
        got.push_back(
            new ResourceUpdatingCMStepContainer(s, s->expected_end_time, PreemptResourcesTracker::TERMINATE));
    // The references that stepRefs handed out are given back only after the containers have been
    // built from the steps.
    for (cmStep *s : all) s->rel_ref(nullptr);
    // The ends of the reservations still to come or under way: a step kept off a reservation's
    // machines may start there once it is over.
    for (cmReservation *r : cmReservation::all()) {
        // Its state and times change under its lock.
        r->contextReadLock();
        int st = r->reservation_state_code;
        long long end = r->periodEnd();
        r->contextUnLock();
        if (st != Reservation::CANCEL && st != Reservation::COMPLETE && end > now)
            got.push_back(new ResourceUpdatingCMReservationContainer(r, end));
        r->rel_ref(__PRETTY_FUNCTION__);
    }
    if (got.empty()) {
        empty = true;
        unique_end_times = gathered = count = 0;
        return;
    }
    empty = false;
    // The grouping below compares an entry only with the one before it, so equal ends must stand
    // side by side.
    std::stable_sort(got.begin(), got.end(), ResourceUpdatingContainerEndTimeLessThan());
    clearContainers();
    gathered = static_cast<int>(got.size());
    for (ResourceUpdatingContainer *c : got) {
        // Ends of 100, 100 and 250 make two entries, a list of two for 100 and a single one for
        // 250, with gathered 3 and count 2.
        if (containers.empty() || containers.back()->getExpectedEndTime() != c->getExpectedEndTime()) {
            containers.push_back(c);
            continue;
        }
        ResourceUpdatingContainer *&last = containers.back();
        // The first repeat of an end turns the single entry into a list. As last is a reference,
        // the assignment puts the list into the entry's place in containers, and the old entry
        // becomes its first member.
        if (last->type() != ResourceUpdatingContainer::LIST) {
            auto *l = new ResourceUpdatingContainerList(last->getExpectedEndTime());
            l->members.push_back(last);
            last = l;
        }
        static_cast<ResourceUpdatingContainerList *>(last)->members.push_back(c);
    }
    unique_end_times = count = static_cast<int>(containers.size());
    printResourceContainers();
}

// Collects what this step may preempt: starting work from the collection, then steps from the
// negotiator's list, admitted only when a preempt rule of this step covers them. The entries keep
// the order in which they were gathered and are not sorted by end time.
void ClusterAvailabilityPreemptSpace::retrieveResourceContainers() {
    const char *who = "virtual void ClusterAvailabilityPreemptSpace::retrieveResourceContainers()";
    JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
    int now = ResourceAmountTime::timeAt(0);
    clearContainers();
    dprintfx(D_NEGOTIATE, 0, "BF PR: computing P_s for %s:\n", step->id().c_str());
    relock(step, false, who);
    std::vector<cmStep *> all = cm::thecm->stepRefs();
    col->readLock(who);
    relock(step, true, who);
    for (StartingCMStepContainer *w : col->startingList()) {
        cmStep *t = w->step;
        int kind = 1;
        if (t->state_code == Step::STATE_REMOVE_PENDING) {
            dprintfx(D_FULLDEBUG, 0, "BF PR: retrieveResourceContainers() skip remove-pending step %s\n",
                     t->id().c_str());
        } else if (!t->preemptable) {
            dprintfx(D_FULLDEBUG, 0, "BF PR: retrieveResourceContainers() skip non-preemptable step %s\n",
                     t->id().c_str());
        } else if (boundToReservation(t)) {
            dprintfx(D_FULLDEBUG, 0,
                     "BF PR: retrieveResourceContainers() skip step %s which is bound to a reservation.\n",
                     t->id().c_str());
        } else if (step->getPreemptRuleForStep(t, kind)) {
            containers.push_back(new ResourceUpdatingStartingCMStepContainer(w, startingEnd(t, now)));
            dprintfx(D_NEGOTIATE, 0, "BF PR:   - %s(s) is in %s rule for current step\n", t->id().c_str(),
                     kind ? "E" : "A");
        }
    }
    for (cmStep *t : all) {
        if (t == step) continue;
        const char *state = Step::stateName(t->state_code);
        if (t->mplID() < 0 || t->resources_released) {
            dprintfx(D_FULLDEBUG, 0,
                     "BF PR: retrieveResourceContainers() skip %s step %s mplID=%d resourcesPreempted=%s\n",
                     state, t->id().c_str(), t->mplID(), t->resources_released ? "T" : "F");
            continue;
        }
        if (!t->preemptable) {
            dprintfx(D_FULLDEBUG, 0, "BF PR: retrieveResourceContainers() skip non-preemptable step %s\n",
                     t->id().c_str());
            continue;
        }
        if (boundToReservation(t)) {
            dprintfx(D_FULLDEBUG, 0,
                     "BF PR: retrieveResourceContainers() skip step %s which is bound to a reservation.\n",
                     t->id().c_str());
            continue;
        }
        int st = t->state_code;
        bool running;
        if (st == Step::STATE_RUNNING || st == Step::STATE_PENDING) {
            running = true;
        } else if (st == Step::STATE_STARTING || st == Step::STATE_RESUME_PENDING) {
            running = true;
            // A starting or resuming step that the collection already lists as to be preempted is
            // not offered a second time.
            if (col->findToBePreemptedStep(t) != col->toBePreempted().end()) continue;
        } else if (st == Step::STATE_REMOVE_PENDING || st == Step::STATE_COMPLETE_PENDING ||
                   st == Step::STATE_REJECT_PENDING || st == Step::STATE_VACATE_PENDING) {
            running = false;
            // A step on its way out still counts, unless the collection lists it as leaving
            // through a preemption that is already pending.
            if (col->findPreemptPendingStep(t) != col->preemptPendingSet().end()) {
                dprintfx(D_FULLDEBUG, 0, "BF PR: retrieveResourceContainers() skip on preempt list step %s\n",
                         t->id().c_str());
                continue;
            }
        } else {
            dprintfx(D_FULLDEBUG, 0, "BF PR: retrieveResourceContainers() skip %s step %s\n", state,
                     t->id().c_str());
            continue;
        }
        int kind = 1, rule = 0;
        if (!step->getPreemptRuleForStep(t, kind, rule)) continue;
        // Under rule 0 a running step is suspended, so one that cannot be suspended is of no use
        // there.
        if (rule == 0 && !t->suspendable) {
            dprintfx(D_FULLDEBUG, 0, "BF PR: retrieveResourceContainers() skip non-suspendable step %s\n",
                     t->id().c_str());
            continue;
        }
        // Only a step that still runs is suspended. One that is ending is entered as terminating,
        // even under rule 0.
        auto m = running && rule == 0 ? PreemptResourcesTracker::SUSPEND : PreemptResourcesTracker::TERMINATE;
        containers.push_back(new ResourceUpdatingCMStepContainer(t, t->expected_end_time, m));
        dprintfx(D_NEGOTIATE, 0, "BF PR:   - %s(r,%s) in %s rule, using %s\n", t->id().c_str(), state,
                 kind ? "E" : "A", PreemptResourcesTracker::toString(m));
    }
    // The read lock spans both loops because the lookups return positions that are compared with
    // the collection's own end.
    col->unlock(who);
    for (cmStep *t : all) t->rel_ref(nullptr);
    count = static_cast<int>(containers.size());
    empty = count == 0;
    dprintfx(D_NEGOTIATE, 0, "BF PR: ClusterAvailabilityPreemptSpace - |P_s| = %d\n", count);
}
