/*
 * Keeps the daemon's record of one step under a reference count. createMachineList turns the
 * step's status list into parallel arrays, and a machine's index there is the key for its status,
 * order bits and run marks. requeueStep and the status setter both end in placeOnMachine, which
 * moves the step on or off that machine's queue and stops the credential proxy at codes 0, 11 and
 * 13. trackRuns has to follow createMachineList, which forgets the run marks. Listed orders and
 * order bits are guarded by orders_m_, the proxy pointer by proxy_m_, both apart from the step
 * lock.
 */
#include "ScheddStep.h"

#include <signal.h>

#include <algorithm>
#include <cstdarg>
#include <ctime>

#include "OutboundStepTransAction.h"
#include "ScheddJob.h"
#include "ScheddMachine.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "proxy/GetDceProcess.h"
#include "thread/Thread.h"
#include "util/MadeOnce.h"

// A free lock is taken at once without touching the run lock. Otherwise a thread that has control
// gives it up before it blocks and takes it back once it owns the mutex; a thread without control
// just waits.
void StepLock::lock() {
    if (m_.try_lock()) return;
    bool had = Thread::hasControl();
    if (had) Thread::loseControl();
    m_.lock();
    if (had) Thread::gainControl();
}

namespace {
// The step whose orders this thread is purging. Being thread-local, it lets purgingHere() answer
// true on the purging thread alone.
thread_local const ScheddStep *t_purging = nullptr;
}

// The count begins at 0 and the constructor takes no step reference: the first get_stepRef makes
// it 1, and the release that brings it back to 0 deletes the record.
ScheddStep::ScheddStep(Step *step, ScheddJob *job) : step_(step), job_(job), id_(step->id()) {
    step_->get_ref("ScheddStep");
    // Statuses are shared with the orders and the reports by reference: the list releases them.
    step_->machines->ownsElements = 0;
    job_->get_ref("ScheddStep::ScheddStep(Step*, ScheddJob*)");
    // The mark comes back with the step from the job queue file after a restart.
    cmNeedNotBeTold = step_->cm_not_told != 0;
}

void ScheddStep::markCmNeedNotBeTold() {
    cmNeedNotBeTold = true;
    step_->cm_not_told = 1;
}

// Reached through rel_stepRef at count 0. A step still in a ScheddMachine queue cannot get here,
// since its queue entry holds a reference, so no queue has to be left.
ScheddStep::~ScheddStep() {
    stopProxy("virtual ScheddStep::~ScheddStep()");
    if (Placement *p = placement_.load()) {
        for (Status *s : p->statuses)
            if (s) s->rel_ref(nullptr);
        delete p;
    }
    step_->rel_ref("ScheddStep");
    job_->rel_ref("ScheddStep::~ScheddStep()");
}

Job *ScheddStep::job() const { return job_->job(); }

bool ScheddStep::interactive() const {
    Job *j = job();
    return j && j->job_type == Job::INTERACTIVE;
}

namespace {
string cancelledBy(const char *deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    string t = vcatalogText(20, 47, deflt, ap);
    va_end(ap);
    return t;
}
}  // namespace

bool ScheddStep::noteCanceller(const string &user) {
    if (user.empty() || !step_) return false;
    if (!interactive()) {
        step_->negotiator_messages += user;
        return true;
    }
    time_t now = time(nullptr);
    // ctime_r writes 26 bytes for a four-digit year, its own newline and the terminator included,
    // so 32 are enough.
    char when[32];
    ctime_r(&now, when);
    step_->negotiator_messages +=
        cancelledBy("The job step was cancelled by %s at: %s\n", user.c_str(), when);
    return true;
}

int ScheddStep::get_stepRef(const char *label) {
    int n = ++refs_;
    dprintfx(D_LOCKING, 0, "%s: ScheddStep %s reference count incremented to %d\n", label ? label : "",
             id_.c_str(), n);
    return n;
}

int ScheddStep::rel_stepRef(const char *label) {
    // The id is read while the reference is still held: once it is let go, the last holder may
    // delete the record at any moment.
    const bool logged = dprintf_flag_is_set(D_LOCKING);
    string id;
    if (logged) id = id_;
    int n = --refs_;
    if (logged)
        dprintfx(D_LOCKING, 0, "%s: ScheddStep %s reference count decremented to %d\n", label ? label : "",
                 id.c_str(), n);
    // Past this line the object may be gone, so the return uses the local n and no member.
    if (n == 0) delete this;
    return n;
}

ScheddStep::Placement &ScheddStep::placement() { return zvutil::newOnce(placement_); }

// Sizes both mark arrays from the current placement, so it belongs after createMachineList; called
// earlier, the marks would be wiped and tracking turned off again.
void ScheddStep::trackRuns() {
    runs_tracked_ = true;
    ran_.assign(static_cast<size_t>(machineCount()), 0);
    lost_.assign(ran_.size(), 0);
}

// An index outside the array is ignored, which also covers a step whose runs are not tracked: its
// array is empty.
void ScheddStep::markRan(int i) {
    if (i >= 0 && static_cast<size_t>(i) < ran_.size()) ran_[static_cast<size_t>(i)] = 1;
}

void ScheddStep::markLost(int i) {
    if (i >= 0 && static_cast<size_t>(i) < lost_.size()) lost_[static_cast<size_t>(i)] = 1;
}

// With ran {1,0,0} and lost {1,1,0}, index 0 is passed over because it ran, and the answer is 1.
int ScheddStep::firstLostMachine() const {
    if (!runs_tracked_) return -1;
    for (size_t i = 0; i < ran_.size() && i < lost_.size(); i++)
        if (lost_[i] && !ran_[i]) return static_cast<int>(i);
    return -1;
}

bool ScheddStep::ranNowhere() const {
    if (!runs_tracked_) return false;
    for (char r : ran_)
        if (r) return false;
    return true;
}

void ScheddStep::createMachineList() {
    runs_tracked_ = false;
    ran_.clear();
    lost_.clear();
    // This walks the old placement, so it has to come before the arrays are cleared; later, the
    // old machines would keep the step in their queues.
    leaveMachineQueues();
    // A step that has never been placed and has no machines now stays without a placement.
    if (!placed() && step_->machines.count() == 0) return;
    Placement &p = placement();
    for (Status *s : p.statuses)
        if (s) s->rel_ref(nullptr);
    p.machines.clear();
    p.statuses.clear();
    UiLink<Status> *cur = nullptr;
    for (Status *s = step_->machines->first(cur); s; s = step_->machines->next(cur)) {
        ZvMachine *m = s->machine();
        if (!m) m = Machine::find_machine(s->machine_name.c_str());
        if (m && !s->machine()) s->machine(m);
        // A machine that was not found still gets a null slot, so that machines and statuses keep
        // the same indexes.
        p.machines.push_back(m);
        s->get_ref(nullptr);
        p.statuses.push_back(s);
        // The stored code decides the queue, so a step that comes back with a status of work joins
        // its machine's queue again.
        placeOnMachine(static_cast<int>(p.machines.size()) - 1, s->state_code);
    }
    std::lock_guard<std::mutex> g(orders_m_);
    // Bits at indexes that remain are kept; just the added indexes begin at 0.
    p.order_bits.resize(p.machines.size(), 0);
}

ZvMachine *ScheddStep::machineAt(int i) const {
    const Placement *p = placed();
    return p && i >= 0 && i < static_cast<int>(p->machines.size()) ? p->machines[i] : nullptr;
}

Status *ScheddStep::statusAt(int i) const {
    const Placement *p = placed();
    return p && i >= 0 && i < static_cast<int>(p->statuses.size()) ? p->statuses[i] : nullptr;
}

// Filing the same object again changes nothing. Otherwise the new status is referenced before the
// old one is released, and the machine's queue follows the new code. A null empties the slot and
// leaves the queue as it was.
void ScheddStep::statusAt(int i, Status *s) {
    Placement *p = placement_.load(std::memory_order_acquire);
    if (!p || i < 0 || i >= static_cast<int>(p->statuses.size()) || p->statuses[i] == s) return;
    if (s) s->get_ref(nullptr);
    if (p->statuses[i]) p->statuses[i]->rel_ref(nullptr);
    p->statuses[i] = s;
    if (s) placeOnMachine(i, s->state_code);
}

// The whole array is searched by pointer before names are compared, so the exact object wins over
// an earlier entry of the same name. The second pass finds a machine that is now represented by
// another object.
int ScheddStep::indexOf(const ZvMachine *m) const {
    const Placement *p = placed();
    if (!m || !p) return -1;
    for (size_t i = 0; i < p->machines.size(); i++)
        if (p->machines[i] == m) return static_cast<int>(i);
    for (size_t i = 0; i < p->machines.size(); i++)
        if (p->machines[i] && p->machines[i]->name() == m->name()) return static_cast<int>(i);
    return -1;
}

// A slot without a machine object falls back to the name its status carries.
string ScheddStep::machineName(int i) const {
    if (ZvMachine *m = machineAt(i)) return m->name();
    if (Status *s = statusAt(i)) return s->machine_name;
    return string("(no machine)");
}

// Goes by the first instance of the master task. With machines a, b, c and that instance on c the
// answer is 2; a name that matches none of them gives 0.
int ScheddStep::getPrimaryMachine() const {
    if (machineCount() == 0) return -1;
    string where;
    if (Task *master = step_ ? step_->masterTask() : nullptr) {
        UiLink<TaskInstance> *ic = nullptr;
        if (TaskInstance *ti = master->instances->first(ic)) where = ti->machine_name;
    }
    if (!where.empty())
        for (int i = 0; i < machineCount(); i++)
            if (machineName(i) == where) return i;
    return 0;
}

void ScheddStep::requeueStep(int i, int code) {
    if (Status *s = statusAt(i)) s->state(code);
    placeOnMachine(i, code);
}

// Code 4 queues the step, code 11 takes it off, and an unlisted code such as 5 leaves the queue
// alone. Repeating a code is harmless, because enqueueStep keeps one entry per step. The caller
// needs a step reference of its own, since taking the step off releases the queue's.
void ScheddStep::placeOnMachine(int i, int code) {
    // Tested before the machine is looked up, so the proxy stops even when the slot has no
    // ScheddMachine. These codes must stay the same as the dequeue cases below.
    if (code == 0 || code == 11 || code == 13)
        stopProxy("int ScheddStep::enqueueStep(int, Status::state_code)");
    auto *m = dynamic_cast<ScheddMachine *>(machineAt(i));
    if (!m) return;
    switch (code) {
        case 0:
        case 11:
        case 13:
            m->dequeueStep(this);
            break;
        case 1:
        case 2:
        case 4:
        case 6:
        case 7:
        case 8:
        case 10:
        case 14:
        case 18:
        case 19:
        case 20:
            m->enqueueStep(this);
            break;
        default:
            break;
    }
}

// Each dequeue can release a reference, so the caller must hold one; otherwise the last queue's
// release would delete this record in the middle of the loop.
void ScheddStep::leaveMachineQueues() {
    const Placement *p = placed();
    if (!p) return;
    for (ZvMachine *zm : p->machines)
        if (auto *m = dynamic_cast<ScheddMachine *>(zm)) m->dequeueStep(this);
}

int ScheddStep::statusCode(int i) const {
    Status *s = statusAt(i);
    return s ? s->state_code : -1;
}

void ScheddStep::setOrderBit(int i, unsigned bit) {
    std::lock_guard<std::mutex> g(orders_m_);
    Placement *p = placement_.load(std::memory_order_acquire);
    if (p && i >= 0 && i < static_cast<int>(p->order_bits.size())) p->order_bits[i] |= bit;
}

// Other bits stay: 0x14 with START_QUEUED cleared leaves 0x04.
void ScheddStep::clearOrderBit(int i, unsigned bit) {
    std::lock_guard<std::mutex> g(orders_m_);
    Placement *p = placement_.load(std::memory_order_acquire);
    if (p && i >= 0 && i < static_cast<int>(p->order_bits.size())) p->order_bits[i] &= ~bit;
}

unsigned ScheddStep::orderBits(int i) {
    std::lock_guard<std::mutex> g(orders_m_);
    const Placement *p = placed();
    return p && i >= 0 && i < static_cast<int>(p->order_bits.size()) ? p->order_bits[i] : 0;
}

void ScheddStep::enqueued(OutboundStepTransAction *t) {
    t->get_ref(nullptr);
    std::lock_guard<std::mutex> g(orders_m_);
    active_.push_back(t);
}

// The list's reference is released just when the entry was found, so a second call for the same
// order does nothing.
void ScheddStep::dequeued(OutboundStepTransAction *t) {
    bool found = false;
    {
        std::lock_guard<std::mutex> g(orders_m_);
        auto it = std::find(active_.begin(), active_.end(), t);
        if (it != active_.end()) {
            active_.erase(it);
            found = true;
        }
    }
    if (found) t->rel_ref(nullptr);
}

int ScheddStep::activeCount() {
    std::lock_guard<std::mutex> g(orders_m_);
    return static_cast<int>(active_.size());
}

// Works on a copy with references of its own, because active_ shrinks as orders are dequeued.
// orders_m_ is free while hooks run, since dequeued() locks it again and std::mutex is not
// recursive.
void ScheddStep::purgeTransActions() {
    std::vector<OutboundStepTransAction *> orders;
    {
        std::lock_guard<std::mutex> g(orders_m_);
        orders = active_;
        for (OutboundStepTransAction *t : orders) t->get_ref(nullptr);
    }
    const ScheddStep *outer = t_purging;
    t_purging = this;
    for (OutboundStepTransAction *t : orders) {
        MachineQueue *q = t->queue();
        t->cancel();
        if (q) q->purge(t);
        dequeued(t);
    }
    // Restored, not cleared: when a hook of step A purges step B on this thread, the mark goes
    // back to A afterwards.
    t_purging = outer;
    for (OutboundStepTransAction *t : orders) t->rel_ref(nullptr);
}

void ScheddStep::dropOrdersAt(int i, int number) {
    std::vector<OutboundStepTransAction *> orders;
    {
        std::lock_guard<std::mutex> g(orders_m_);
        for (OutboundStepTransAction *t : active_)
            if (t->machineIndex() == i && t->number() == number) {
                // This reference keeps the order alive after dequeued() has released the list's.
                t->get_ref(nullptr);
                orders.push_back(t);
            }
    }
    for (OutboundStepTransAction *t : orders) {
        if (MachineQueue *q = t->queue()) q->purge(t);
        dequeued(t);
        t->rel_ref(nullptr);
    }
}

bool ScheddStep::purgingHere() const { return t_purging == this; }

// The reference is taken under proxy_m_, so a replacement on another thread cannot release the
// proxy between the read and the count.
GetDceProcess *ScheddStep::proxy() {
    std::lock_guard<std::mutex> g(proxy_m_);
    if (!proxy_) return nullptr;
    int n = proxy_->get_ref("GetDceProcess* ScheddStep::proxy()");
    dprintfx(D_LOCKING, 0, "%s: ProxyProcess reference count incremented to %d\n",
             "GetDceProcess* ScheddStep::proxy()", n);
    return proxy_;
}

// The new proxy is referenced before the old one is released, so setting the one already kept does
// not drop it to 0.
void ScheddStep::proxy(GetDceProcess *p) {
    const char *fn = "void ScheddStep::proxy(GetDceProcess*)";
    GetDceProcess *old;
    int n = 0;
    {
        std::lock_guard<std::mutex> g(proxy_m_);
        old = proxy_;
        if (p) n = p->get_ref(fn);
        proxy_ = p;
    }
    if (old) {
        // Logged before the release, as the object may not outlive it; hence the count less 1.
        dprintfx(D_LOCKING, 0, "%s: ProxyProcess reference count decremented to %d\n", fn,
                 old->display_ref() - 1);
        old->rel_ref(fn);
    }
    if (p) dprintfx(D_LOCKING, 0, "%s: ProxyProcess reference count incremented to %d\n", fn, n);
}

// proxy() gave this call its own reference, so p stays valid for the signal after the record has
// let go of it.
void ScheddStep::stopProxy(const char *who) {
    GetDceProcess *p = proxy();
    if (!p) return;
    // Cleared before the signal: a start meanwhile finds none and does not take a dying one.
    proxy(nullptr);
    p->kill(SIGTERM);
    dprintfx(D_LOCKING, 0, "%s: ProxyProcess reference count decremented to %d\n", who, p->display_ref() - 1);
    p->rel_ref(who);
}

// The step lock spans the check and the start, so two callers cannot each start a proxy. A job
// without a credential ends in -1, like a failed start.
int ScheddStep::startProxy() {
    const char *fn = "int ScheddStep::startProxy()";
    int rc = 1;
    bool now = lock_.tryLock();
    dprintfx(D_LOCKING, 0, "%s: Attempting to get ScheddStep lock, value = %d\n", fn, now ? 1 : 0);
    if (!now) lock_.lock();
    dprintfx(D_LOCKING, 0, "%s: Got ScheddStep lock, value = %d\n", fn, 0);
    GetDceProcess *p = proxy();
    if (!p) {
        Job *j = job();
        Credential *c = j ? j->credential : nullptr;
        // Comes with a reference of its own, this operation's.
        p = c ? c->startProxy(step_) : nullptr;
        if (!p) {
            dprintfx(D_ALWAYS, 0, "ScheddStep::startProxy failed to start proxy for job step %s.\n",
                     id_.c_str());
            rc = -1;
        } else {
            proxy(p);
        }
    }
    // Drops this operation's reference on both paths. A new proxy arrives with one and proxy(p)
    // adds the record's, so one of the two is left.
    if (p) {
        dprintfx(D_LOCKING, 0, "%s: ProxyProcess reference count decremented to %d\n", fn,
                 p->display_ref() - 1);
        p->rel_ref(fn);
    }
    dprintfx(D_LOCKING, 0, "%s: Releasing ScheddStep lock, value = %d\n", fn, 0);
    lock_.unlock();
    return rc;
}
