#include "startd/step/Gee.h"

#include <ctime>

#include "log/dprintf.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "startd/trans/RequestMatrixOutboundTransaction.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

Gee *Gee::_theGee = nullptr;

namespace {

std::mutex g_make;

bool byId(const StartdStep *a, const StartdStep *b) {
    return const_cast<StartdStep *>(a)->id().compare(const_cast<StartdStep *>(b)->id()) < 0;
}

// A commit time as calendar-date text (with its line break).
string dateText(long t) {
    time_t tt = static_cast<time_t>(t);
    char buf[64];
    struct tm tmv;
    if (!localtime_r(&tt, &tmv) || !asctime_r(&tmv, buf)) return string::format("%ld\n", t);
    return string(buf);
}

// Ranks the switch so it lands just after the boundary it is armed for.
constexpr long long SWITCH_SLACK_MS = 5;

}  // namespace

Gee *Gee::get() {
    std::lock_guard<std::mutex> g(g_make);
    if (!_theGee) {
        Gee *e = new Gee();
        _theGee = e;
        auto start = [e](void (Gee::*body)(), const char *name) {
            {
                std::lock_guard<std::mutex> t(e->threadsM_);
                e->threads_++;
            }
            int rc = Thread::start(
                [e, body] {
                    (e->*body)();
                    e->threadEnded();
                },
                name);
            if (rc < 0) {
                dprintfc(D_ALWAYS,
                         "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
                         "Gee::get", Thread::active_thread_count(), "thread start failed");
                e->threadEnded();
            }
        };
        start(&Gee::switchContext, "Gee::contextSwitchThread");
        start(&Gee::commitMatrix, "Gee::commitMatrixThread");
    }
    _theGee->get_ref("static Gee* Gee::get()");
    return _theGee;
}

Gee *Gee::existing() {
    std::lock_guard<std::mutex> g(g_make);
    if (_theGee) _theGee->get_ref("static Gee* Gee::existing()");
    return _theGee;
}

Gee::Gee()
    : startedSteps(&byId), runningSteps(&byId), timeSliceTimer(&switchEvent), commitTimer(&commitEvent) {}

Gee::~Gee() {
    dprintfc(D_FULLDEBUG, "%s: deleting Gee\n", "Gee::~Gee()");
    running = 0;
    switchEvent.post_ready();
    commitEvent.post_ready();
    timeSliceTimer.cancel();
    commitTimer.cancel();
    {
        std::unique_lock<std::mutex> g(threadsM_);
        threadsCv_.wait(g, [this] { return threads_ == 0; });
    }
    for (GangSchedulingMatrix *m : matrices) m->rel_ref(nullptr);
    for (StartdStep *s : startedSteps) s->relRef("Gee::~Gee()");
}

void Gee::threadEnded() {
    std::lock_guard<std::mutex> g(threadsM_);
    threads_--;
    threadsCv_.notify_all();
}

int Gee::get_ref(const char *) {
    std::lock_guard<std::mutex> g(refLock);
    return ++refCount;
}

int Gee::rel_ref(const char *) {
    int n;
    {
        std::lock_guard<std::mutex> g(refLock);
        n = --refCount;
    }
    if (n == 0) {
        {
            std::lock_guard<std::mutex> g(g_make);
            if (_theGee == this) _theGee = nullptr;
        }
        delete this;
    }
    return n;
}

int Gee::display_ref() {
    std::lock_guard<std::mutex> g(refLock);
    return refCount;
}

// ----- matrices -----

GangSchedulingMatrix *Gee::effectiveLocked(long long now_ms) const {
    for (GangSchedulingMatrix *m : matrices)
        if (static_cast<long long>(m->identifier()) * 1000 <= now_ms) return m;
    return nullptr;
}

void Gee::armCommit(long long ms) {
    long long now = ZvClock::milliseconds();
    if (ms <= 0) {
        commitEvent.post_ready();
        return;
    }
    // The earliest commit still to come wins.
    if (commitTimer.state() == Timer::TIMER_ARMED && commitDueMs_ > now && commitDueMs_ <= now + ms) return;
    commitDueMs_ = now + ms;
    commitTimer.enable(static_cast<int>(ms > 0x7fffffff ? 0x7fffffff : ms), &commitEvent);
}

void Gee::newGangSchedulingMatrix(GangSchedulingMatrix *m) {
    const char *fn = "void Gee::newGangSchedulingMatrix(GangSchedulingMatrix*)";
    if (!m) return;
    dprintfc(D_FULLDEBUG, "\n\n  %s:\n%s\n\n", fn, m->to_string().c_str());
    GangSchedulingMatrix *former = nullptr;
    std::vector<GangSchedulingMatrix *> replaced;
    bool front = false;
    long long untilCommit;
    {
        std::lock_guard<ControlMutex> g(matrixListLock);
        dprintfc(D_FULLDEBUG, "%s: Matrix list size = %d\n", fn, static_cast<int>(matrices.size()));
        long long now = ZvClock::milliseconds();
        // A lower key comes from an earlier send (or a negotiator since replaced): what is in
        // force is newer than it.
        if (GangSchedulingMatrix *inForce = effectiveLocked(now);
            inForce && m->orderKey() < inForce->orderKey()) {
            dprintfc(D_ALWAYS,
                     "%s: dropping matrix committing at %s of order key %d: the matrix in force has order "
                     "key %d\n",
                     fn, dateText(m->identifier()).c_str(), m->orderKey(), inForce->orderKey());
            m->rel_ref(nullptr);
            return;
        }
        former = matrices.empty() ? nullptr : matrices.front();
        if (former) former->get_ref(nullptr);
        // A newer matrix of the same commit replaces one still to come.
        for (auto it = matrices.begin(); it != matrices.end();) {
            GangSchedulingMatrix *o = *it;
            if (o->identifier() == m->identifier() && o->orderKey() <= m->orderKey() &&
                static_cast<long long>(o->identifier()) * 1000 > now) {
                dprintfc(D_FULLDEBUG, "%s: new matrix replaces the pending one of order key %d\n", fn,
                         o->orderKey());
                replaced.push_back(o);
                it = matrices.erase(it);
            } else {
                ++it;
            }
        }
        // Higher key first; of equal keys the one received later.
        auto at = matrices.begin();
        for (; at != matrices.end(); ++at)
            if ((*at)->orderKey() <= m->orderKey()) break;
        if (at != matrices.end()) {
            dprintfc(D_HIERARCHICAL, "%s: inserting new matrix before matrix at %s\n", fn,
                     dateText((*at)->identifier()).c_str());
        } else {
            dprintfc(D_HIERARCHICAL, "%s: inserting new matrix at end of list\n", fn);
        }
        front = at == matrices.begin();
        matrices.insert(at, m);
        m->get_ref(nullptr);
        untilCommit = static_cast<long long>(m->identifier()) * 1000 - now;
    }
    if (front) changeCurrentMatrix(former, m);
    armCommit(untilCommit);
    if (former) former->rel_ref(nullptr);
    for (GangSchedulingMatrix *o : replaced) o->rel_ref(nullptr);
    m->rel_ref(nullptr);
}

void Gee::changeCurrentMatrix(GangSchedulingMatrix *from, GangSchedulingMatrix *to) {
    const char *fn = "void Gee::changeCurrentMatrix(GangSchedulingMatrix*, GangSchedulingMatrix*)";
    if (!to) return;
    string a = dateText(from ? from->identifier() : 0), b = dateText(to->identifier());
    dprintfc(D_FULLDEBUG, "%s: Current matrix changing from %s to %s\n", fn, a.c_str(), b.c_str());
    switchEvent.post_ready();
    dprintfc(D_FULLDEBUG, "%s: Matrix changed\n", fn);
}

void Gee::cancelGangSchedulingMatrix(long commit) {
    const char *fn = "void Gee::cancelGangSchedulingMatrix(time_t)";
    GangSchedulingMatrix *removed = nullptr, *next = nullptr;
    bool wasFirst = false;
    {
        std::lock_guard<ControlMutex> g(matrixListLock);
        auto at = matrices.begin();
        for (; at != matrices.end(); ++at)
            if ((*at)->identifier() == commit) break;
        if (at == matrices.end()) {
            dprintfc(D_FULLDEBUG, "%s: Couldn't find matrix\n", fn);
            return;
        }
        long long until = static_cast<long long>((*at)->identifier()) * 1000 - ZvClock::milliseconds();
        dprintfc(D_FULLDEBUG, "%s: Found matrix, time until commit is %d\n", fn,
                 static_cast<int>((until + 999) / 1000));
        // One in force already stays: its slices have begun on every node.
        if (until <= 0) return;
        removed = *at;
        wasFirst = at == matrices.begin();
        matrices.erase(at);
        if (wasFirst && !matrices.empty()) {
            next = matrices.front();
            next->get_ref(nullptr);
        }
    }
    if (wasFirst) {
        if (next)
            changeCurrentMatrix(removed, next);
        else
            suspendContextSwitch();
    }
    if (next) next->rel_ref(nullptr);
    removed->rel_ref(nullptr);
}

void Gee::commitMatrix() {
    while (running == 1) {
        commitEvent.wait();
        commitEvent.clear();
        if (running != 1) break;
        std::vector<GangSchedulingMatrix *> dropped;
        long long next = -1;
        {
            std::lock_guard<ControlMutex> g(matrixListLock);
            long long now = ZvClock::milliseconds();
            // Those behind the one in force never come to the front again: they go.
            auto it = matrices.begin();
            for (; it != matrices.end(); ++it) {
                long long until = static_cast<long long>((*it)->identifier()) * 1000 - now;
                if (until <= 0) break;
                if (next < 0 || until < next) next = until;
            }
            if (it != matrices.end())
                for (auto b = std::next(it); b != matrices.end();) {
                    dropped.push_back(*b);
                    b = matrices.erase(b);
                }
        }
        for (GangSchedulingMatrix *m : dropped) m->rel_ref(nullptr);
        if (next > 0) armCommit(next);
        // A matrix takes effect at its commit time, in phase on every node.
        switchEvent.post_ready();
    }
}

// ----- switching -----

void Gee::scheduleContextSwitch() {
    const char *fn = "void Gee::scheduleContextSwitch()";
    dprintfc(D_FULLDEBUG, "%s: scheduling next context switch\n", fn);
    long long delay = -1;
    {
        std::lock_guard<ControlMutex> g(matrixListLock);
        long long now = ZvClock::milliseconds();
        for (GangSchedulingMatrix *m : matrices) {
            // The slice end of the one in force, or the commit time of one ahead of it.
            long long left = m->msTimeLeft(now);
            if (delay < 0 || left < delay) delay = left;
            if (static_cast<long long>(m->identifier()) * 1000 <= now) break;
        }
    }
    if (delay < 0) {
        delay = 10000;
        dprintfc(D_FULLDEBUG, "%s: ATTENTION :Got a NULL matrix, setting time_to_next_switch to %d Sec \n",
                 fn, 10);
    } else {
        delay += SWITCH_SLACK_MS;
    }
    std::lock_guard<ControlMutex> g(timeSliceTimerLock);
    dprintfc(D_FULLDEBUG, "%s: schedule next context switch for %d seconds in the future\n", fn,
             static_cast<int>((delay + 999) / 1000));
    timeSliceTimer.enable(static_cast<int>(delay > 0x7fffffff ? 0x7fffffff : delay), &switchEvent);
}

void Gee::suspendContextSwitch() {
    std::lock_guard<ControlMutex> g(timeSliceTimerLock);
    dprintfc(D_FULLDEBUG, "%s: suspending context switching\n", "void Gee::suspendContextSwitch()");
    timeSliceTimer.cancel();
}

void Gee::requestSwitch() { switchEvent.post_ready(); }

void Gee::askForMatrix(const char *why) {
    Startd *d = Startd::theStartd;
    if (!d || d->shuttingDown) return;
    dprintfc(D_FULLDEBUG, "%s: asking the central manager for the matrix: %s\n", "Gee", why);
    d->queueNegotiator(new RequestMatrixOutboundTransaction(3));
}

void Gee::switchContext() {
    const char *fn = "void Gee::switchContext()";
    dprintfc(D_FULLDEBUG, "%s: context switching manager\n", fn);
    while (running == 1) {
        dprintfc(D_FULLDEBUG, "%s: waiting for context switch request\n", fn);
        switchEvent.wait();
        switchEvent.clear();
        if (running != 1) break;
        dprintfc(D_FULLDEBUG, "%s: got context switch request\n", fn);
        scheduleContextSwitch();

        std::set<string> slice, named, waiting;
        bool inForce = false;
        {
            std::lock_guard<ControlMutex> g(matrixListLock);
            long long now = ZvClock::milliseconds();
            GangSchedulingMatrix *m = effectiveLocked(now);
            if (m) {
                inForce = true;
                if (m->getTimeSliceCount() > 0)
                    for (int cpu = 0; cpu < m->cpuCount(); cpu++) {
                        TimeSlice *t = nullptr;
                        if (m->getTimeSlice(t, cpu, now) == 0 && t && !t->step.empty()) {
                            dprintfc(D_FULLDEBUG, "%s: Step %s running on cpu %d\n", fn, t->step.c_str(),
                                     cpu);
                            slice.insert(t->step);
                        }
                        delete t;
                    }
            }
            // Every step any held matrix names on this node, at any level; and those only the
            // matrices still to commit name, which wait for their first slice.
            for (GangSchedulingMatrix *h : matrices) {
                bool future = static_cast<long long>(h->identifier()) * 1000 > now;
                NodeSchedule *row = h->getNodeSchedule(h->localNode());
                if (!row) continue;
                for (int c = 0; c < row->cpuCount(); c++)
                    for (int l = 0; l < row->getTimeSliceCount(c); l++) {
                        TimeSlice *t = nullptr;
                        if (row->getTimeSlice(c, l, t) == 0 && !t->step.empty()) {
                            named.insert(t->step);
                            if (future && !inForce) waiting.insert(t->step);
                        }
                    }
            }
        }
        // Until a matrix is in force only the steps a coming one names are held back.
        if (!inForce && waiting.empty()) continue;

        std::vector<string> unnamed;
        std::set<string> unknown;
        {
            std::lock_guard<ControlMutex> g(stepListLock);
            std::vector<string> failed;
            for (StartdStep *s : std::vector<StartdStep *>(startedSteps.begin(), startedSteps.end())) {
                string sid = s->id();
                if (!inForce && !waiting.count(sid)) continue;
                if (slice.count(sid)) {
                    if (runningSteps.count(s))
                        dprintfc(D_FULLDEBUG, "Step %s will continue running\n", sid.c_str());
                    continue;
                }
                if (inForce && !named.count(sid)) {
                    if (!asked_.count(sid)) {
                        asked_.insert(sid);
                        unnamed.push_back(sid);
                    }
                    // No matrix knows it (a negotiator that lost its rows): it runs until one
                    // names it, rather than wait for a slice that may never come.
                    unknown.insert(sid);
                    continue;
                }
                s->getRef(fn);
                s->writeLock(fn);
                int rc = -1;
                // Stopped already (by this executor or by a preemption), suspended, or ending:
                // nothing to do.
                bool skip = s->stopped || s->state == StartdStep::STEP_STATE_SUSPENDED || s->isTerminated();
                if (!skip) {
                    rc = s->stop(4);
                    if (rc == 0) s->gangStopped = 1;
                }
                s->unlock(fn);
                if (!skip) {
                    s->explainStopResumeRC(rc);
                    if (rc == 0) {
                        runningSteps.erase(s);
                    } else if (rc == 1 || rc == 2) {
                        s->vacateOnThread();
                        failed.push_back(sid);
                    }
                } else {
                    runningSteps.erase(s);
                }
                s->relRef(fn);
            }
            if (!failed.empty()) {
                dprintfc(D_ALWAYS | D_NOHEADER, "The following %d step(s) could not be suspended\n",
                         static_cast<int>(failed.size()));
                for (const string &f : failed) dprintfc(D_ALWAYS | D_NOHEADER, "\t%s\n", f.c_str());
            } else {
                // Those no matrix names run, like those of the slice.
                for (const string &u : unknown) slice.insert(u);
                for (const string &name : slice) {
                    StartdStep *s = nullptr;
                    for (StartdStep *c : startedSteps)
                        if (c->id() == name) s = c;
                    if (!s) {
                        dprintfc(D_FULLDEBUG, "Step %s has not arrived\n", name.c_str());
                        continue;
                    }
                    s->getRef(fn);
                    s->writeLock(fn);
                    int rc = -1;
                    // A step a preemption or an administrator stopped stays stopped.
                    bool held =
                        (s->stopped && !s->gangStopped) || s->state == StartdStep::STEP_STATE_SUSPENDED;
                    if (!held) {
                        rc = s->resume();
                        if (rc == 0) s->gangStopped = 0;
                    }
                    s->unlock(fn);
                    if (held) {
                        dprintfc(D_FULLDEBUG, "Step %s is held stopped, not resumed by Gee\n", name.c_str());
                    } else {
                        s->explainStopResumeRC(rc);
                        if (rc == 0)
                            runningSteps.insert(s);
                        else if (rc == 1 || rc == 2)
                            s->vacateOnThread();
                    }
                    s->relRef(fn);
                }
            }
        }
        for (const string &sid : unnamed) {
            string why = string::format("no held matrix names step %s", sid.c_str());
            askForMatrix(why.c_str());
        }
    }
    dprintfc(D_FULLDEBUG, "%s: context switching no longer alive\n", fn);
}

// ----- steps -----

void Gee::newStep(StartdStep *step) {
    const char *fn = "void Gee::newStep(StartdStep*)";
    dprintfc(D_FULLDEBUG, "%s: Step %s (%p) received by Gee\n", fn, step->id().c_str(),
             static_cast<void *>(step));
    {
        std::lock_guard<ControlMutex> g(stepListLock);
        step->writeLock(fn);
        if (step->geeRecorded) {
            dprintfc(D_FULLDEBUG, "%s: Step %s is already recorded by Gee.\n", fn, step->id().c_str());
        } else if (step->isTerminated()) {
            // Ended before it got here: the starter table no longer lists it.
        } else {
            step->getRef(fn);
            step->geeRecorded = 1;
            startedSteps.insert(step);
            dprintfc(D_FULLDEBUG, "%s: Step %s recorded by Gee, added to started list.\n", fn,
                     step->id().c_str());
        }
        step->unlock(fn);
    }
    switchEvent.post_ready();
}

void Gee::onThread(StartdStep *step, void (Gee::*what)(StartdStep *), const char *name) {
    // The caller took a reference on the step's job for this thread.
    int rc = Thread::start(
        [step, what, name] {
            if (Gee *g = Gee::existing()) {
                (g->*what)(step);
                g->rel_ref(name);
            }
            step->relRef(name);
        },
        name);
    if (rc < 0) step->relRef(name);
}

void Gee::newStepThread(StartdStep *step) { onThread(step, &Gee::newStep, "Gee::newStepThread"); }

void Gee::activeStep(StartdStep *step) {
    std::lock_guard<ControlMutex> g(stepListLock);
    if (startedSteps.count(step)) return;
    step->getRef("void Gee::activeStep(StartdStep*)");
    startedSteps.insert(step);
}

void Gee::removeStep(StartdStep *step) {
    const char *fn = "void Gee::removeStep(StartdStep*)";
    bool had = false;
    {
        std::lock_guard<ControlMutex> g(stepListLock);
        auto it = startedSteps.find(step);
        if (it != startedSteps.end() && *it == step) {
            startedSteps.erase(it);
            runningSteps.erase(step);
            asked_.erase(step->id());
            had = true;
        }
    }
    if (had) {
        dprintfc(D_FULLDEBUG, "%s: Step %s left Gee with the starter table.\n", fn, step->id().c_str());
        step->relRef(fn);
    }
}

void Gee::removeStepThread(StartdStep *step) { onThread(step, &Gee::removeStep, "Gee::removeStepThread"); }

std::vector<int> Gee::matrixOrder() {
    std::lock_guard<ControlMutex> g(matrixListLock);
    std::vector<int> out;
    for (GangSchedulingMatrix *m : matrices) out.push_back(m->identifier());
    return out;
}

std::vector<std::pair<int, int>> Gee::matrixKeys() {
    std::lock_guard<ControlMutex> g(matrixListLock);
    std::vector<std::pair<int, int>> out;
    for (GangSchedulingMatrix *m : matrices) out.emplace_back(m->identifier(), m->orderKey());
    return out;
}
