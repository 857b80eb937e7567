/*
 * Holds steps that wait for victims to be preempted and starts them once the victims are gone.
 * addStartingCMStep links starting and preempt-pending containers by iterators both ways, orders
 * the preemptions and books the step's virtual resources less what its direct victims free. Event
 * handlers and sweeps then mark victims preempted, return the booking, unlink victims and dispatch
 * the step when isIndependent() holds. The booking is derived from the direct list, so it must be
 * returned before that list changes and taken again if the step still waits. The tracker functions
 * at the end do that arithmetic.
 */
#include "JobStartPreemptCollection.h"

#include <algorithm>

#include "ClassRec.h"
#include "GroupRec.h"
#include "Hard.h"
#include "PreemptMethod.h"
#include "StepLock.h"
#include "UserRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvResource.h"
#include "thread/LockOrder.h"
#include "thread/LockTrace.h"
#include "thread/ZvClock.h"
#include "trans/PreemptJobOutboundTransaction.h"

namespace {
const char *const kName = "JobStartPreemptCollection";

void lockStep(cmStep *s, const char *who) { steplock::lock(s, who); }
void unlockStep(cmStep *s, const char *who) { steplock::unlock(s, who); }

// Ended states count as well as the preempted one: a victim that completed, or was removed,
// canceled, vacated or terminated, holds back its preemptor no longer.
bool preemptedState(int st) {
    return st == Step::STATE_PREEMPTED || st == Step::STATE_COMPLETED || st == Step::STATE_REMOVED ||
           st == Step::STATE_CANCELED || st == Step::STATE_VACATED || st == Step::STATE_TERMINATED;
}
}  // namespace

JobStartPreemptCollection *JobStartPreemptCollection::me = nullptr;

JobStartPreemptCollection *JobStartPreemptCollection::instance() {
    // Made at start-up, before any thread that uses it runs.
    if (!me) me = new JobStartPreemptCollection();
    return me;
}

// Both container kinds are owned here, the steps are not. to_be_preempted_ needs no loop, as it
// lists pending containers that were just deleted through pending_.
JobStartPreemptCollection::~JobStartPreemptCollection() {
    for (StartingCMStepContainer *w : starting_) delete w;
    for (PreemptPendingCMStepContainer *p : pending_) delete p;
}

bool lt_pp_container_p::operator()(const PreemptPendingCMStepContainer *a,
                                   const PreemptPendingCMStepContainer *b) const {
    // Ordering by step address gives a step at most one container in the set. The step pointer
    // must therefore not change while the container is in it. std::less gives a total order even
    // for unrelated pointers, which a plain < does not promise.
    return std::less<const cmStep *>()(a->step, b->step);
}

// --- preempt-pending containers ---

PreemptPendingCMStepContainer::PreemptPendingCMStepContainer(cmStep *s) : step(s) {
    // The end of the starting list stands for "no direct preemptor". This relies on that end, and
    // on stored positions, staying valid while other entries are inserted and erased.
    direct_preemptor = JobStartPreemptCollection::instance()->startingEnd();
}

PreemptResourcesTracker::_backfill_preempt_method PreemptPendingCMStepContainer::getPreemptMethod() const {
    // Tells extra() by which method to count what this victim frees: rule method 0 is a
    // suspension, any other value a termination.
    return rule_method == 0 ? PreemptResourcesTracker::SUSPEND : PreemptResourcesTracker::TERMINATE;
}

bool PreemptPendingCMStepContainer::isPreempted() const {
    // The flag covers a victim whose success event has been handled; the state covers one that has
    // ended although no handler has marked it yet.
    return preempted || preemptedState(step->state_code);
}

bool PreemptPendingCMStepContainer::isPreemptable() const {
    // These are the states in which an order can go out at once; preempt() puts off steps in
    // STARTING or RESUME_PENDING instead.
    return step->state_code == Step::STATE_RUNNING || step->state_code == Step::STATE_PENDING;
}

bool PreemptPendingCMStepContainer::hasDirectPreemptor() const {
    return direct_preemptor != JobStartPreemptCollection::instance()->startingEnd();
}

std::string PreemptPendingCMStepContainer::toString() const { return step->id().c_str(); }

// Sends the preempt order, or puts it off, while holding the step's lock, so the state that was
// tested is still the one acted on. The victim is not marked preempted here; that waits for a
// success event or a change of state.
void PreemptPendingCMStepContainer::preempt(const char *reason) {
    const char *who = "void PreemptPendingCMStepContainer::lock_step()";
    cmStep *s = step;
    lockStep(s, who);
    int st = s->state_code;
    if (st == Step::STATE_STARTING || st == Step::STATE_RESUME_PENDING) {
        // The order goes out once the step's start is reported.
        if (!queued) JobStartPreemptCollection::instance()->addToBePreemptedStep(this);
        unlockStep(s, who);
        return;
    }
    if (isPreemptable()) {
        // An explicit reason wins over the direct preemptor's identifier. hasDirectPreemptor() has
        // to be asked before the position is read, since the end of the list cannot be
        // dereferenced.
        if (reason)
            s->preemptingStepId = reason;
        else
            s->preemptingStepId = hasDirectPreemptor() ? (*direct_preemptor)->step->id() : string("");
        if (rule_method == preemptMethod::SUSPEND) {
            s->preempt_nohold();
        } else {
            // A negative mode means this rule method has no form of termination: the step goes on
            // running and its container stays pending.
            int mode = preemptMethod::terminateMode(rule_method);
            if (mode >= 0)
                s->terminate("Zelvane", mode);
            else
                dprintfx(D_ALWAYS, 0, "BF PR: step %s has preempt rule method %d; no order is sent.\n",
                         s->id().c_str(), rule_method);
        }
        dprintfx(D_NEGOTIATE, 0, "BF PR: step preempted %s with state = %s\n", s->id().c_str(),
                 Step::stateName(s->state_code));
    } else {
        dprintfx(D_NEGOTIATE, 0, "BF PR: step %s state %s != R/P/MP/ST so cannot preempt.\n", s->id().c_str(),
                 Step::stateName(st));
    }
    unlockStep(s, who);
}

void PreemptPendingCMStepContainer::removeDirectDependency() {
    direct_preemptor = JobStartPreemptCollection::instance()->startingEnd();
}

// Drops the victim's half of the link and ignores a position it does not hold. The log line reads
// through q, so the starting entry must still be in its list; dispatchStartableCMStep therefore
// unlinks first and erases afterwards.
void PreemptPendingCMStepContainer::removeIndirectDependency(StartingPos q) {
    auto it = std::find(indirect_preemptors.begin(), indirect_preemptors.end(), q);
    if (it == indirect_preemptors.end()) return;
    dprintfx(D_ALWAYS, 0, "BF PR: %s(p)->removeIndirectDependency(%s(s)) succeeded!\n", toString().c_str(),
             (*q)->step->id().c_str());
    indirect_preemptors.erase(it);
}

void PreemptPendingCMStepContainer::removeIndirectDependency(StartingCMStepContainer *w) {
    for (auto it = indirect_preemptors.begin(); it != indirect_preemptors.end(); ++it)
        if (**it == w) {
            // The call erases the element that the loop's iterator stands on, so the loop has to
            // be left right after it.
            removeIndirectDependency(*it);
            return;
        }
    dprintfx(D_ALWAYS, 0, "BF PR: %s(p)->removeIndirectDependency(%s(s)) not found\n", toString().c_str(),
             w->step->id().c_str());
}

// --- starting containers ---

bool StartingCMStepContainer::isIndependent() const {
    // Both kinds of victims hold the step back, but empty lists count as independent, so a
    // container whose victims have been unlinked is ready to start.
    for (PreemptPendingPos p : direct)
        if (!(*p)->isPreempted()) return false;
    for (PreemptPendingPos p : indirect)
        if (!(*p)->isPreempted()) return false;
    return true;
}

// Lets removePreemptSuccessCMSteps pass over starting steps whose direct list would not change,
// sparing them a needless return and retake of their booking.
bool StartingCMStepContainer::hasPreemptedDirectDependency() const {
    for (PreemptPendingPos p : direct)
        if ((*p)->isPreempted()) return true;
    return false;
}

// Drops the starting step's half of the link. The victim's own list of indirect preemptors is
// untouched, so a caller that keeps the victim has to clear that half too, as
// releaseIndirectPreemptors does.
void StartingCMStepContainer::removeIndirectDependency(PreemptPendingPos p) {
    auto it = std::find(indirect.begin(), indirect.end(), p);
    if (it != indirect.end()) {
        indirect.erase(it);
        dprintfx(D_ALWAYS, 0, "BF PR: %s(s)->removeIndirectDependency(%s(p)) succeeded!\n",
                 step->id().c_str(), (*p)->toString().c_str());
    } else {
        dprintfx(D_ALWAYS, 0, "BF PR: %s(s)->removeIndirectDependency(%s(p)) did not find it!\n",
                 step->id().c_str(), (*p)->toString().c_str());
    }
}

// Deletes the direct victims that are gone and leaves the others linked. Pointers and positions of
// a deleted victim are invalid afterwards, including one the caller may have used to get here.
void StartingCMStepContainer::removePreemptSuccessDirectDependencies() {
    JobStartPreemptCollection *c = JobStartPreemptCollection::instance();
    for (auto it = direct.begin(); it != direct.end();) {
        PreemptPendingPos p = *it;
        PreemptPendingCMStepContainer *pp = *p;
        if (!pp->isPreempted()) {
            ++it;
            continue;
        }
        dprintfx(D_NEGOTIATE, 0, "BF PR:   removing direct preempt dependency %s\n", pp->toString().c_str());
        // Other starting steps may be waiting indirectly for the same victim. Their lists store
        // the set position p, which has to go before the erase below makes it invalid.
        for (StartingCMStepContainer *w : c->startingList())
            if (std::find(w->indirect.begin(), w->indirect.end(), p) != w->indirect.end())
                w->removeIndirectDependency(p);
        // The victim leaves the to-be-preempted list and the set before it is deleted, so neither
        // is left with a dangling pointer.
        c->removeToBePreemptedStep(pp);
        c->preemptPendingSet().erase(p);
        delete pp;
        it = direct.erase(it);
    }
}

void StartingCMStepContainer::removeAllDependencies() {
    // Victims already gone are deleted first. The rest merely forget this step and stay in the
    // pending set, since their preemption is still under way and other steps may wait for them.
    removePreemptSuccessDirectDependencies();
    for (PreemptPendingPos p : direct) (*p)->removeDirectDependency();
    for (PreemptPendingPos p : indirect) (*p)->removeIndirectDependency(this);
    direct.clear();
    indirect.clear();
}

// Locks the direct victims, whose resources extra() subtracts. It passes over the starting step
// itself and the step whose lock the caller already holds.
void StartingCMStepContainer::lock_p_steps(cmStep *except) {
    for (PreemptPendingPos p : direct)
        if ((*p)->step != except && (*p)->step != step)
            lockStep((*p)->step, "void PreemptPendingCMStepContainer::lock_step()");
}

// Needs the same except as the locking call and an unchanged direct list; otherwise the locks
// released would not be the ones taken.
void StartingCMStepContainer::unlock_p_steps(cmStep *except) {
    for (PreemptPendingPos p : direct)
        if ((*p)->step != except && (*p)->step != step)
            unlockStep((*p)->step, "void PreemptPendingCMStepContainer::unlock_step()");
}

// --- the collection ---

void JobStartPreemptCollection::lock(const char *fn) {
    // The order record is made before the lock is waited for and, in unlock(), dropped after the
    // release, so it covers the whole time the lock is held.
    LockOrder::acquire(LockOrder::COLLECTION, fn);
    LockTrace::write_lock(fn, kName, lock_);
}

void JobStartPreemptCollection::readLock(const char *fn) {
    LockOrder::acquire(LockOrder::COLLECTION, fn);
    LockTrace::read_lock(fn, kName, lock_);
}

void JobStartPreemptCollection::unlock(const char *fn) {
    LockTrace::release(fn, kName, lock_);
    LockOrder::release(LockOrder::COLLECTION);
}

StartingPos JobStartPreemptCollection::findStartingStep(cmStep *s) {
    return std::find_if(starting_.begin(), starting_.end(),
                        [s](StartingCMStepContainer *w) { return w->step == s; });
}

PreemptPendingPos JobStartPreemptCollection::findPreemptPendingStep(cmStep *s) {
    // A throwaway container can serve as the key because the set's comparison reads nothing but
    // the step pointer.
    PreemptPendingCMStepContainer key(s);
    return pending_.find(&key);
}

std::vector<PreemptPendingCMStepContainer *>::iterator JobStartPreemptCollection::findToBePreemptedStep(
    cmStep *s) {
    return std::find_if(to_be_preempted_.begin(), to_be_preempted_.end(),
                        [s](PreemptPendingCMStepContainer *p) { return p->step == s; });
}

std::vector<PreemptPendingCMStepContainer *>::iterator JobStartPreemptCollection::findToBePreemptedStep(
    PreemptPendingCMStepContainer *p) {
    return std::find(to_be_preempted_.begin(), to_be_preempted_.end(), p);
}

StartingPos JobStartPreemptCollection::insertStartingCMStepContainer(StartingCMStepContainer *w) {
    // Appending lets the sweeps visit starting steps in order of arrival. Victims store the
    // returned position to name their preemptor.
    return starting_.insert(starting_.end(), w);
}

// Ends the life of w. The virtual booking is not touched; notInPreemptPending and
// removeStuckStartingCMSteps return it before they call. With q at the end of the list, w is in no
// list and no victim is told.
void JobStartPreemptCollection::removeStartingCMStep(StartingCMStepContainer *w, StartingPos q) {
    w->step->on_collection = false;
    if (q != starting_.end()) {
        // Has to come before the erase: victims find their link to w by dereferencing the stored
        // position, which must still be valid.
        w->removeAllDependencies();
        starting_.erase(q);
    }
    w->direct.clear();
    w->indirect.clear();
    delete w;
}

void JobStartPreemptCollection::removeStartingCMStep(StartingCMStepContainer *w) {
    StartingPos q = std::find(starting_.begin(), starting_.end(), w);
    removeStartingCMStep(w, q);
}

// No starting step is told, so none may still hold p when this is called.
void JobStartPreemptCollection::erasePreemptPending(PreemptPendingPos p) {
    PreemptPendingCMStepContainer *pp = *p;
    removeToBePreemptedStep(pp);
    pending_.erase(p);
    delete pp;
}

// Steps that want the same victim share one container, so a single success event can release them
// all.
PreemptPendingPos JobStartPreemptCollection::getPreemptPendingCMStepContainer(cmStep *s) {
    PreemptPendingPos p = findPreemptPendingStep(s);
    if (p != pending_.end()) return p;
    return pending_.insert(new PreemptPendingCMStepContainer(s)).first;
}

void JobStartPreemptCollection::addStartingCMStep(cmStep *s) {
    std::vector<cmStep *> none;
    addStartingCMStep(s, none, none);
}

void JobStartPreemptCollection::addStartingCMStep(cmStep *s, std::vector<cmStep *> &direct,
                                                  std::vector<cmStep *> &indirect) {
    dprintfx(D_NEGOTIATE, 0, "BF PR: addStartingCMStep(%s)\n", s->id().c_str());
    // A step with no victims and no preempt_dependency starts at once and never enters the
    // collection. One with the flag but empty lists is still entered; it is independent, so the
    // next startStartableCMSteps starts it.
    if (!s->preempt_dependency && direct.empty() && indirect.empty()) {
        dispatchStartCMStepTransaction(s);
        return;
    }
    s->on_collection = true;
    // The method is fixed now and stored, so that later returns use the one the booking was made
    // with, whatever state the step has by then. The creation time lets removeStuckStartingCMSteps
    // tell its age.
    auto *w = new StartingCMStepContainer(s,
                                          s->state_code == Step::STATE_PREEMPTED
                                              ? PreemptResourcesTracker::SUSPEND
                                              : PreemptResourcesTracker::TERMINATE,
                                          static_cast<int>(ZvClock::seconds()));
    StartingPos q = insertStartingCMStepContainer(w);
    for (cmStep *d : direct) {
        PreemptPendingPos p = getPreemptPendingCMStepContainer(d);
        // A victim named twice is entered once; a second entry would make extra() subtract its
        // resources twice.
        if (std::find(w->direct.begin(), w->direct.end(), p) == w->direct.end()) w->direct.push_back(p);
        (*p)->direct_preemptor = q;
        // The preemptor and the rule method must be set before preempt(), which records the one
        // and picks suspension or termination by the other. Without a matching rule the container
        // keeps the method it had.
        int kind = 0, method = 0;
        if (s->getPreemptRuleForStep(d, kind, method)) (*p)->rule_method = method;
        (*p)->preempt(nullptr);
    }
    // Indirect victims get no order from here and their resources are not subtracted from the
    // booking. The step merely waits until they are gone.
    for (cmStep *i : indirect) {
        PreemptPendingPos p = getPreemptPendingCMStepContainer(i);
        w->indirect.push_back(p);
        (*p)->indirect_preemptors.push_back(q);
    }
    // The booking follows the linking because extra() reads the finished direct list. Victims are
    // locked before machines and released after them.
    w->lock_p_steps(nullptr);
    PreemptResourcesTracker::lockMachinesOf(s);
    PreemptResourcesTracker::decreaseVirtualResourcesByExtra(w);
    PreemptResourcesTracker::unlockMachinesOf(s);
    w->unlock_p_steps(nullptr);
}

void JobStartPreemptCollection::addToBePreemptedStep(PreemptPendingCMStepContainer *p) {
    if (findToBePreemptedStep(p) == to_be_preempted_.end()) {
        to_be_preempted_.push_back(p);
        // Set together with the list entry, because preempt() reads the flag instead of searching
        // the list.
        p->queued = true;
        dprintfx(D_FULLDEBUG, 0, "BF PR: add step %s to the to-be-preempted list\n", p->toString().c_str());
    } else {
        dprintfx(D_ALWAYS, 0, "BF PR: ERROR tried adding duplicate step %s to to-be-preempted list\n",
                 p->toString().c_str());
    }
}

// A container that is not listed is no error: a victim whose order went out at once was never put
// here. The container itself is left alive.
void JobStartPreemptCollection::removeToBePreemptedStep(PreemptPendingCMStepContainer *p) {
    size_t before = to_be_preempted_.size();
    auto it = findToBePreemptedStep(p);
    bool found = it != to_be_preempted_.end();
    if (found) to_be_preempted_.erase(it);
    dprintfx(D_FULLDEBUG, 0,
             "BF PR: removeToBePreemptedStep(%s) %sfound on toBePreempted list; list size - old=%d, new=%d\n",
             p->toString().c_str(), found ? "" : "not ", static_cast<int>(before),
             static_cast<int>(to_be_preempted_.size()));
}

// Charges the real resources, then resumes a preempted step or starts a new one. No virtual
// booking is returned here; for a step that waited, pullOutStartableCMStep has done so before.
void JobStartPreemptCollection::dispatchStartCMStepTransaction(cmStep *s) {
    // Read once at the top, as the state changes further down while both the charge and the branch
    // depend on what it was.
    bool resume = s->state_code == Step::STATE_PREEMPTED;
    auto method =
        resume ? PreemptResourcesTracker::ASSIGN_SUSPENDED_STEP : PreemptResourcesTracker::ASSIGN_STEP;
    dprintfx(D_FULLDEBUG, 0, "BF PR: dispatching %s order for %s\n", resume ? "resume" : "start",
             s->id().c_str());
    // The real charge takes each machine's lock itself.
    PreemptResourcesTracker::decreaseRealResourcesBy(s, method);
    s->mplID(0);
    s->on_collection = false;
    cm *c = cm::thecm;
    if (resume) {
        // The step is off the queue while its state changes and goes back in as RESUME_PENDING.
        c->dequeue_step(s);
        s->preemptingStepId = string("");
        s->changeState(Step::STATE_RESUME_PENDING);
        c->enqueue_step(s);
        if (s->schedd_machine)
            s->schedd_machine->queueTransaction("schedd", 0, new ResumeJobOutboundTransaction(s),
                                                SOCKET_STREAM);
        return;
    }
    c->start_step(s);
    // Taken as suspendable until a visited machine reports an operating system other than 1.
    // Testing the flag in that condition too means that just the first such machine is logged.
    s->suspendable = 1;
    std::vector<cmMachine *> machines;
    std::vector<int> tasks;  // the node's instances there times its initiators, per machine
    for (const PreemptResourcesTracker::Visit &v : PreemptResourcesTracker::visits(s)) {
        // No usage, or a count below 1, is taken as one instance. A count of 2 with 4 initiators
        // adds 8; another visit to the same machine with one instance of 4 brings it to 12.
        int n = (v.usage ? std::max(1, v.usage->count) : 1) * Scheduler::instanceInitiators(v.node);
        // Several nodes of a step can share a machine, so visits are merged: machines has no
        // duplicates and tasks runs parallel to it by index.
        auto at = std::find(machines.begin(), machines.end(), v.machine);
        if (at == machines.end()) {
            machines.push_back(v.machine);
            tasks.push_back(n);
        } else {
            tasks[at - machines.begin()] += n;
        }
        if (v.machine->mach_operating_system() != 1 && s->suspendable) {
            s->suspendable = 0;
            dprintfx(D_FULLDEBUG, 0, "BF PR: %s marked non-suspendable; mach %s not Velos\n", s->id().c_str(),
                     v.machine->name().c_str());
        }
    }
    c->adjust_loadavg_machs(machines, &tasks);
}

// Used when a waiting step has become ready: the return of its booking has released the locks it
// took by then, so the step is locked afresh for the dispatch.
void JobStartPreemptCollection::dispatchStartCMStepTransactionWithLocking(cmStep *s) {
    const char *who = "void JobStartPreemptCollection::dispatchStartCMStepTransactionWithLocking(cmStep*)";
    lockStep(s, who);
    dispatchStartCMStepTransaction(s);
    unlockStep(s, who);
}

// The first half of a start. terminateSuccessEventHandler runs it alone and leaves the second half
// to postTerminateSuccessEventHandler; in between, the step holds no virtual booking.
void JobStartPreemptCollection::pullOutStartableCMStep(StartingCMStepContainer *w, cmStep *alreadyLocked) {
    PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(w, alreadyLocked);
    w->removePreemptSuccessDirectDependencies();
}

// Runs both halves in a row. Afterwards q is invalid and its container deleted, so a loop has to
// fetch its next position beforehand.
void JobStartPreemptCollection::startStartableCMStep(StartingPos q, cmStep *alreadyLocked) {
    pullOutStartableCMStep(*q, alreadyLocked);
    dispatchStartableCMStep(q);
}

void JobStartPreemptCollection::dispatchStartableCMStep(StartingPos q) {
    StartingCMStepContainer *w = *q;
    // Whatever it still names (indirect dependencies, all preempted) forgets it first.
    for (PreemptPendingPos p : w->direct) (*p)->removeDirectDependency();
    for (PreemptPendingPos p : w->indirect) (*p)->removeIndirectDependency(q);
    w->direct.clear();
    w->indirect.clear();
    // Erased once no victim names q any more. The step pointer is copied out before the container
    // is deleted, because the dispatch still needs it.
    starting_.erase(q);
    cmStep *s = w->step;
    delete w;
    s->on_collection = false;
    dispatchStartCMStepTransactionWithLocking(s);
}

// Handles a success event for a step that is nobody's victim. If it was itself waiting to start,
// it is dropped from the collection instead of started, and its victims are released from it.
void JobStartPreemptCollection::notInPreemptPending(cmStep *s) {
    StartingPos q = findStartingStep(s);
    if (q == starting_.end()) {
        dprintfx(D_NEGOTIATE, 0, "BF PR:   step %s state %s not found in preempt pending or starting lists\n",
                 s->id().c_str(), Step::stateName(s->state_code));
        return;
    }
    StartingCMStepContainer *w = *q;
    dprintfx(D_NEGOTIATE, 0, "BF PR:   located step %s state %s in starting list\n", s->id().c_str(),
             Step::stateName(s->state_code));
    // The event's step is passed as already locked, so it is not locked a second time.
    PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(w, s);
    removeStartingCMStep(w, q);
    // Gives up the virtual assignment as well, unless the step's resources have been released
    // before; the scheduler pointer may be null.
    if (!s->resources_released && scheduler) scheduler->virtual_unassign_step(s);
}

// Frees the steps that waited indirectly for p and starts those for which p was the last victim.
// The caller marks p preempted beforehand and decides afterwards whether p itself is deleted.
void JobStartPreemptCollection::releaseIndirectPreemptors(PreemptPendingCMStepContainer *p,
                                                          cmStep *alreadyLocked) {
    PreemptPendingPos pp = findPreemptPendingStep(p->step);
    // A copy is walked, since the loop removes entries from the original list.
    std::list<StartingPos> preemptors = p->indirect_preemptors;
    for (StartingPos q : preemptors) {
        StartingCMStepContainer *w = *q;
        if (pp != pending_.end()) w->removeIndirectDependency(pp);
        p->removeIndirectDependency(q);
        // Comes last in the loop body, because a start erases q and deletes w.
        if (w->isIndependent()) startStartableCMStep(q, alreadyLocked);
    }
}

// First of a pair: the returned position goes to postTerminateSuccessEventHandler. The end of the
// list means that nothing is left for that second call.
StartingPos JobStartPreemptCollection::terminateSuccessEventHandler(cmStep *s) {
    dprintfx(D_NEGOTIATE, 0, "BF PR: terminateSuccessEventHandler(%s)\n", s->id().c_str());
    PreemptPendingPos pos = findPreemptPendingStep(s);
    if (pos == pending_.end()) {
        notInPreemptPending(s);
        return starting_.end();
    }
    PreemptPendingCMStepContainer *p = *pos;
    dprintfx(D_NEGOTIATE, 0, "BF PR:   located step %s state %s in preempt pending list\n", s->id().c_str(),
             Step::stateName(s->state_code));
    // Set by hand so that isPreempted() holds even if the step's state is not yet one of the ended
    // ones.
    p->preempted = true;
    removeToBePreemptedStep(p);
    // Nobody waits for this victim directly, so once its indirect waiters are released the
    // container has no further use and is deleted here.
    if (!p->hasDirectPreemptor()) {
        releaseIndirectPreemptors(p, s);
        pending_.erase(pos);
        delete p;
        return starting_.end();
    }
    // The position is copied out because p does not survive: it is marked preempted and sits in
    // its preemptor's direct list, so either branch below deletes it.
    StartingPos q = p->direct_preemptor;
    StartingCMStepContainer *w = *q;
    // Other victims are still to go. The booking is returned while the old list stands and is not
    // retaken until the second call. s is passed as the exception because its lock is already
    // held.
    if (!w->isIndependent()) {
        w->lock_p_steps(s);
        PreemptResourcesTracker::lockMachinesOf(w->step);
        PreemptResourcesTracker::increaseVirtualResourcesByExtra(w);
        // The victims are unlocked before the next call, which deletes some of the containers
        // through which they are reached.
        w->unlock_p_steps(s);
        w->removePreemptSuccessDirectDependencies();
        PreemptResourcesTracker::unlockMachinesOf(w->step);
    } else {
        pullOutStartableCMStep(w, s);
    }
    return q;
}

void JobStartPreemptCollection::postTerminateSuccessEventHandler(cmStep *s, StartingPos q) {
    if (q == starting_.end()) return;
    StartingCMStepContainer *w = *q;
    // Asked again rather than remembered, since further victims may have gone between the two
    // calls.
    if (w->isIndependent()) {
        dispatchStartableCMStep(q);
        return;
    }
    // Books the step anew over the shorter direct list, so that victims already gone no longer
    // reduce what it takes.
    w->lock_p_steps(s);
    PreemptResourcesTracker::lockMachinesOf(w->step);
    PreemptResourcesTracker::decreaseVirtualResourcesByExtra(w);
    PreemptResourcesTracker::unlockMachinesOf(w->step);
    w->unlock_p_steps(s);
}

// Does in one call what termination splits in two: nothing is handed back to the caller, and a
// step that has become ready is started here.
void JobStartPreemptCollection::preemptSuccessEventHandler(cmStep *s) {
    dprintfx(D_NEGOTIATE, 0, "BF PR: preemptSuccessEventHandler(%s)\n", s->id().c_str());
    PreemptPendingPos pos = findPreemptPendingStep(s);
    if (pos == pending_.end()) {
        notInPreemptPending(s);
        return;
    }
    PreemptPendingCMStepContainer *p = *pos;
    dprintfx(D_NEGOTIATE, 0, "BF PR:   located step %s state %s in preempt pending list\n", s->id().c_str(),
             Step::stateName(s->state_code));
    p->preempted = true;
    removeToBePreemptedStep(p);
    // Starting the direct preemptor also deletes p, hence the immediate return. Steps waiting
    // indirectly for p lose their link during that start; a later startStartableCMSteps starts
    // them if nothing else holds them.
    if (p->hasDirectPreemptor() && (*p->direct_preemptor)->isIndependent()) {
        startStartableCMStep(p->direct_preemptor, s);
        return;
    }
    releaseIndirectPreemptors(p, s);
    // If a direct preemptor still waits for other victims, p is kept, marked preempted, until
    // removePreemptSuccessCMSteps or the final start deletes it.
    if (!p->hasDirectPreemptor()) {
        pending_.erase(pos);
        delete p;
    }
}

// Sends the order that preempt() put off while the step was starting or resuming. A step that is
// not on the list is left alone.
void JobStartPreemptCollection::startSuccessEventHandler(cmStep *s) {
    const char *who = "void JobStartPreemptCollection::startSuccessEventHandler(cmStep*)";
    if (to_be_preempted_.empty()) return;
    dprintfx(D_NEGOTIATE, 0, "BF PR: startSuccessEventHandler(%s) # of to-be-preempted steps=%d\n",
             s->id().c_str(), static_cast<int>(to_be_preempted_.size()));
    lock(who);
    auto it = findToBePreemptedStep(s);
    if (it != to_be_preempted_.end()) {
        PreemptPendingCMStepContainer *p = *it;
        // Taken off the list and unmarked before the order is tried, so that preempt() can list it
        // again if the step is still in a state that calls for waiting.
        to_be_preempted_.erase(it);
        p->queued = false;
        dprintfx(D_NEGOTIATE, 0, "BF PR: startSuccessEventHandler() will preempt %s\n", s->id().c_str());
        p->preempt(nullptr);
    }
    unlock(who);
}

void JobStartPreemptCollection::startStartableCMSteps() {
    const char *who = "void JobStartPreemptCollection::startStartableCMSteps()";
    dprintfx(D_NEGOTIATE, 0, "BF PR: startStartableCMSteps()\n");
    lock(who);
    for (StartingPos q = starting_.begin(); q != starting_.end();) {
        // The next position is fetched first because starting the step erases q.
        StartingPos next = std::next(q);
        if ((*q)->isIndependent()) {
            dprintfx(D_NEGOTIATE, 0, "BF PR:   starting startable step %s\n", (*q)->step->id().c_str());
            startStartableCMStep(q, nullptr);
        }
        q = next;
    }
    unlock(who);
}

void JobStartPreemptCollection::removePreemptSuccessCMSteps() {
    const char *who = "void JobStartPreemptCollection::removePreemptSuccessCMSteps()";
    dprintfx(D_NEGOTIATE, 0, "BF PR: REMOVE_PREEMPT_SUCCESS_CMSTEPS\n");
    // Called before the lock is taken, as it locks the collection itself. Steps that are ready
    // leave here, so the loop below mostly meets steps that still wait.
    startStartableCMSteps();
    lock(who);
    for (StartingCMStepContainer *w : starting_) {
        if (!w->hasPreemptedDirectDependency()) continue;
        // Renews the booking around the unlinking. With three direct victims of which one is gone,
        // the return counts three, the unlinking drops one and the new take counts two.
        PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(w, nullptr);
        w->removePreemptSuccessDirectDependencies();
        PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(w, nullptr);
    }
    unlock(who);
}

void JobStartPreemptCollection::removeStuckStartingCMSteps() {
    const char *who = "void JobStartPreemptCollection::removeStuckStartingCMSteps()";
    int now = static_cast<int>(ZvClock::seconds());
    dprintfx(D_NEGOTIATE, 0, "BF PR: removeStuckStartingCMSteps()\n");
    lock(who);
    for (StartingPos q = starting_.begin(); q != starting_.end();) {
        // Dropping the step erases q, so its successor is fetched beforehand.
        StartingPos next = std::next(q);
        StartingCMStepContainer *w = *q;
        // The sum is made in long long so that it cannot overflow int. A step exactly
        // kMaxStartingAge seconds old is kept; one second later it is dropped.
        if (static_cast<long long>(w->created) + kMaxStartingAge < now) {
            dprintfx(D_NEGOTIATE, 0,
                     "BF PR:   removing stuck starting step %s (created=%d, now=%d, diff=%d, max=%d)\n",
                     w->step->id().c_str(), w->created, now, now - w->created, kMaxStartingAge);
            // The administrators see which steps it waited for, whatever the debug flags.
            std::string victims;
            // The names are gathered before the removal below, which deletes the containers of
            // victims already gone.
            for (PreemptPendingPos p : w->direct)
                victims += std::string(victims.empty() ? "" : " ") + (*p)->step->id().c_str();
            dprintfx(D_ALWAYS, 0, "Starting step %s dropped after %d seconds; it waited for: %s\n",
                     w->step->id().c_str(), now - w->created, victims.empty() ? "(none)" : victims.c_str());
            // The booking goes back first, then the step is taken out. Orders already sent to its
            // victims are not recalled; those victims stay pending without this step as their
            // preemptor.
            PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(w, nullptr);
            w->removePreemptSuccessDirectDependencies();
            removeStartingCMStep(w, q);
        }
        q = next;
    }
    unlock(who);
}

void JobStartPreemptCollection::preemptStartingCMStep(StartingCMStepContainer *w) {
    cmStep *s = w->step;
    dprintfx(D_NEGOTIATE, 0, "BF PR: PREEMPT_STARTING_CMSTEP(%s)\n", s->id().c_str());
    int st = s->state_code;
    // A step in one of these states gets a pending container of its own and a preempt order, which
    // preempt() puts off for the two starting states. An idle or preempted step has nothing to
    // stop and is just taken out.
    if (st == Step::STATE_RUNNING || st == Step::STATE_PENDING || st == Step::STATE_STARTING ||
        st == Step::STATE_RESUME_PENDING) {
        (*getPreemptPendingCMStepContainer(s))->preempt(nullptr);
    } else if (st != Step::STATE_IDLE && st != Step::STATE_PREEMPTED) {
        dprintfx(D_NEGOTIATE, 0, "BF PR: Cannot preempt starting step %s (s) in %s != R/P/ST/I/E\n",
                 s->id().c_str(), Step::stateName(st));
    }
    // The waiting entry goes whatever the state was, and w must not be used afterwards.
    removeStartingCMStep(w);
}

// Takes no lock itself, so the lists must not change during the call; the caller has to see to
// that.
std::string JobStartPreemptCollection::print() {
    std::string out = "JobStartPreemptCollection:\n";
    // snprintf cuts a longer line at 511 characters. The dependency names are appended straight to
    // the string and are not cut.
    char line[512];
    snprintf(line, sizeof line, "  starting steps: %d\n", static_cast<int>(starting_.size()));
    out += line;
    for (StartingCMStepContainer *w : starting_) {
        snprintf(line, sizeof line, "    %s(s) state %s method %s created %d\n", w->step->id().c_str(),
                 Step::stateName(w->step->state_code), PreemptResourcesTracker::toString(w->method),
                 w->created);
        out += line;
        for (PreemptPendingPos p : w->direct) out += "      direct " + (*p)->toString() + "(p)\n";
        for (PreemptPendingPos p : w->indirect) out += "      indirect " + (*p)->toString() + "(p)\n";
    }
    snprintf(line, sizeof line, "  preempt pending steps: %d\n", static_cast<int>(pending_.size()));
    out += line;
    for (PreemptPendingCMStepContainer *p : pending_) {
        snprintf(line, sizeof line, "    %s(p) state %s preempted %d rule method %d queued %d preemptor %s\n",
                 p->toString().c_str(), Step::stateName(p->step->state_code), p->preempted ? 1 : 0,
                 p->rule_method, p->queued ? 1 : 0,
                 p->hasDirectPreemptor() ? (*p->direct_preemptor)->step->id().c_str() : "none");
        out += line;
    }
    snprintf(line, sizeof line, "  to-be-preempted steps: %d\n", static_cast<int>(to_be_preempted_.size()));
    out += line;
    for (PreemptPendingCMStepContainer *p : to_be_preempted_) out += "    " + p->toString() + "\n";
    return out;
}

// --- the tracker's forms for a starting step ---

namespace {
using Kept = StartingCMStepContainer::Kept;

// What the requirement parts hold after a take's preparation: the counts the take applies.
Kept keptOf(cmStep *s) {
    // Taken by extra() after the victims' shares are subtracted and before the amounts are
    // applied, so it records the net figures of this take.
    Kept k;
    k.valid = true;
    for (cmMachine *m : PreemptResourcesTracker::machinesOf(s)) {
        Kept::OnMachine o;
        // Names are stored rather than pointers, so that restoreKept can look things up again and
        // pass over a machine or resource that has gone meanwhile.
        o.machine = m->name().c_str();
        o.steps = m->steps_running.requirement();
        o.tasks = m->tasks_running.requirement();
        o.exclusive = m->exclusive_use.requirement();
        // Tells restoreKept whether run_count was filled in; without a current run class there was
        // nothing to record.
        o.run_class = m->cur_run_class != nullptr;
        if (o.run_class) o.run_count = m->cur_run_class->count.requirement();
        for (int i = 0; i < m->resources().size(); i++)
            o.resources.emplace_back(m->resources()[i]->name().c_str(),
                                     m->resources()[i]->usage().requirement());
        k.machines.push_back(std::move(o));
    }
    if (ZvCluster *c = ZvConfig::this_cluster) {
        int cur = 0;
        for (ZvResource *r = c->getFirstResource(cur); r; r = c->getNextResource(cur))
            k.cluster.emplace_back(r->name().c_str(), r->usage().requirement());
    }
    if (s->user_rec) {
        k.user_steps = s->user_rec->steps_running.requirement();
        k.user_tasks = s->user_rec->cur_total_tasks.requirement();
    }
    if (s->group_rec) {
        k.group_steps = s->group_rec->steps_running.requirement();
        k.group_tasks = s->group_rec->cur_total_tasks.requirement();
    }
    if (s->class_rec) {
        k.class_steps = s->class_rec->steps_running.requirement();
        k.class_tasks = s->class_rec->cur_total_tasks.requirement();
    }
    if (s->schedd_machine) k.schedd_steps = s->schedd_machine->steps_scheduled.requirement();
    return k;
}

// The counts of the take put back into the requirement parts, over what the preparation found
// now; an amount gone since is left alone.
void restoreKept(cmStep *s, const Kept &k) {
    for (const Kept::OnMachine &o : k.machines) {
        // A machine that can no longer be found is skipped, and the others are still restored.
        cmMachine *m = cmMachine::find(o.machine.c_str());
        if (!m) continue;
        m->steps_running.setRequirement(o.steps);
        m->tasks_running.setRequirement(o.tasks);
        m->exclusive_use.setRequirement(o.exclusive);
        // Needs a run class both then and now. If it has appeared or gone since the take, the
        // figure just prepared is left standing.
        if (o.run_class && m->cur_run_class) m->cur_run_class->count.setRequirement(o.run_count);
        for (const auto &e : o.resources)
            if (ZvResource *r = m->findResource(string(e.first.c_str()))) r->usage().setRequirement(e.second);
    }
    if (ZvCluster *c = ZvConfig::this_cluster)
        for (const auto &e : k.cluster)
            if (ZvResource *r = c->getResource(string(e.first.c_str()), 0))
                r->usage().setRequirement(e.second);
    if (s->user_rec) {
        s->user_rec->steps_running.setRequirement(k.user_steps);
        s->user_rec->cur_total_tasks.setRequirement(k.user_tasks);
    }
    if (s->group_rec) {
        s->group_rec->steps_running.setRequirement(k.group_steps);
        s->group_rec->cur_total_tasks.setRequirement(k.group_tasks);
    }
    if (s->class_rec) {
        s->class_rec->steps_running.setRequirement(k.class_steps);
        s->class_rec->cur_total_tasks.setRequirement(k.class_tasks);
    }
    if (s->schedd_machine) s->schedd_machine->steps_scheduled.setRequirement(k.schedd_steps);
}
}  // namespace

// Totals what the waiting steps have booked in the present, by machine name. A machine shared by
// several starting steps gets the sum of their figures.
std::map<std::string, JobStartPreemptCollection::Booked> JobStartPreemptCollection::bookedByHeldSteps() {
    std::map<std::string, Booked> out;
    for (StartingCMStepContainer *w : starting_) {
        // Without a valid record the step has no present booking to report.
        if (!w->kept.valid) continue;
        for (const Kept::OnMachine &o : w->kept.machines) {
            Booked &b = out[o.machine];
            // A net figure can be negative where victims free more than the step needs. It counts
            // as 0, so 3 tasks for one step and -2 for another on the same machine give 3, not 1.
            b.tasks += std::max(0, o.tasks);
            b.steps += std::max(0, o.steps);
        }
    }
    return out;
}

// Computes the step's net requirement and applies it to the current virtual space, as a take or a
// give-back. The requirement parts lie on shared machines and records, so the caller must hold the
// locks for the whole call.
void PreemptResourcesTracker::extra(StartingCMStepContainer *w, _backfill_preempt_method m, bool take) {
    cmStep *s = w->step;
    dprintfx(D_FULLDEBUG, 0, take ? "BF PR: VR -eV%d(%s by %s)\n" : "BF PR: VR +eV%d(%s by %s)\n",
             ResourceAmountTime::currentVirtualSpace, s->id().c_str(), toString(m));
    // The parts are reset before the step's needs go in, so nothing is left over from an earlier
    // calculation. If the step needs 8 tasks on a machine and a victim frees 6 there, 2 remain to
    // be booked.
    initializeRequirementsOnResources(s, m);
    increaseRequirementsOnResourcesBy(s, m);
    if (!w->direct.empty()) {
        // The marks stand just while the victims' shares are subtracted and are removed right
        // after, so a later calculation for another step does not meet them.
        markMachinesOf(s);
        for (PreemptPendingPos p : w->direct)
            decreaseRequirementsOnResourcesBy((*p)->step, s, (*p)->getPreemptMethod());
        unmarkMachinesOf(s);
    }
    // In the present a give-back returns what its take booked (the CPUs and adapters as prepared
    // now), so no count drifts when a victim changed in between; a take keeps what it books. The
    // future space is made anew for every top dog and keeps nothing.
    const bool present = ResourceAmountTime::currentVirtualSpace == 0;
    // If the take booked 4 tasks and the preparation now comes to 6 because a victim shrank, 4 are
    // given back.
    if (present && !take && w->kept.valid) restoreKept(s, w->kept);
    // A give-back clears the record, so its counts cannot be restored a second time.
    if (present) w->kept = take ? keptOf(s) : Kept();
    if (take)
        decreaseVirtualResourcesByRequirements(s, m, 0);
    else
        increaseVirtualResourcesByRequirements(s, m, 0);
}

// With the method chosen by the caller, a give-back has to pass the same m as its take for the
// amounts to match. No locks are taken in this form.
void PreemptResourcesTracker::decreaseVirtualResourcesByExtra(StartingCMStepContainer *w,
                                                              _backfill_preempt_method m) {
    extra(w, m, true);
}
void PreemptResourcesTracker::increaseVirtualResourcesByExtra(StartingCMStepContainer *w,
                                                              _backfill_preempt_method m) {
    extra(w, m, false);
}
// Uses the method stored when the container was made, so that a take and its give-back agree.
void PreemptResourcesTracker::decreaseVirtualResourcesByExtra(StartingCMStepContainer *w) {
    extra(w, w->method, true);
}
void PreemptResourcesTracker::increaseVirtualResourcesByExtra(StartingCMStepContainer *w) {
    extra(w, w->method, false);
}

// Locks the starting step, then its direct victims, then the machines, and releases them in
// reverse. alreadyLocked names a step whose lock the caller holds; null means that none is held
// and all are taken here.
void PreemptResourcesTracker::extraWithLocking(StartingCMStepContainer *w, _backfill_preempt_method m,
                                               cmStep *alreadyLocked, bool take) {
    cmStep *s = w->step;
    // Worked out once, so that the unlocking at the end matches the locking at the start.
    bool own = s != alreadyLocked;
    if (own) lockStep(s, "void StartingCMStepContainer::lock_step(cmStep*)");
    w->lock_p_steps(alreadyLocked);
    // Made before the machines are locked and alive until the function returns, so it spans both
    // the locking and the unlocking of them.
    VisitsHeld held(s);
    lockMachinesOf(s);
    extra(w, m, take);
    unlockMachinesOf(s);
    w->unlock_p_steps(alreadyLocked);
    if (own) unlockStep(s, "void StartingCMStepContainer::unlock_step(cmStep*)");
}

void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *w,
                                                                         cmStep *alreadyLocked) {
    extraWithLocking(w, w->method, alreadyLocked, true);
}
void PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *w,
                                                                         cmStep *alreadyLocked) {
    extraWithLocking(w, w->method, alreadyLocked, false);
}
// For callers that choose the method themselves; the locking is the same as in the form that uses
// the stored one.
void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *w,
                                                                         _backfill_preempt_method m,
                                                                         cmStep *alreadyLocked) {
    extraWithLocking(w, m, alreadyLocked, true);
}
void PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *w,
                                                                         _backfill_preempt_method m,
                                                                         cmStep *alreadyLocked) {
    extraWithLocking(w, m, alreadyLocked, false);
}

// Charges real rather than virtual amounts, once the step is being dispatched. It takes no part in
// the kept record.
void PreemptResourcesTracker::decreaseRealResourcesBy(cmStep *s, _backfill_preempt_method m) {
    dprintfx(D_FULLDEBUG, 0, "BF PR: VR -R(%s by %s)\n", s->id().c_str(), toString(m));
    // A suspended step takes up again the resources it had, so it is not charged machine by
    // machine like a fresh start.
    if (m == ASSIGN_SUSPENDED_STEP) {
        s->resume_used_resources();
        return;
    }
    // Goes by machine, not by node, so the step itself works out its whole share on the machine it
    // is given.
    for (cmMachine *mach : machinesOf(s)) s->charge(mach);
}
