/*
 * Keeps the steps placed on this node and a pool of prestarted starters that wait for one. The
 * step list is guarded by table_lock, the two starter lists by prestarters_lock. A monitor thread
 * fills, trims or empties the pool on posted codes, so code that takes or frees a starter just
 * posts. Orders such as suspend and flush collect the steps with a reference each, release
 * table_lock and only then call them. The node's flags, set by drain, suspend, flush and resume,
 * decide whether steps are accepted and starters prestarted.
 */
#include "startd/step/StarterTable.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/answer/StartdPerfData.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/CkptQueues.h"
#include "startd/step/Gee.h"
#include "startd/step/StartdStep.h"
#include "startd/step/StarterProcess.h"
#include "startd/step/SwitchTableActions.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"
#include "util/zvversion.h"

namespace {
const char *const PRESTARTERS = "Prestarted Starters Table";
}

StarterTable::StarterTable()
    : ckpt_hard_limit_queue(new CkptLimitQueue(true)),
      ckpt_soft_limit_queue(new CkptLimitQueue(false)),
      ckpt_interval_queue(new CkptIntervalQueue()),
      table_lock(LockOrder::STARTD_TABLE, "the starter table"),
      prestarters_lock(1, 0) {}

StarterTable::~StarterTable() {
    delete ckpt_hard_limit_queue;
    delete ckpt_soft_limit_queue;
    delete ckpt_interval_queue;
}

void StarterTable::post(thread_post_code_t code) {
    // The guard makes the test and the post one step. While a code waits to be collected no second
    // one is posted, so a burst of calls wakes the monitor once.
    Semaphore &g = prestarters_event.guard();
    g.p();
    if (!prestarters_event.posted()) prestarters_event.do_post(code);
    g.v();
}

void StarterTable::startPrestartersThread() {
    int rc = Thread::start(Thread::default_attrs, &StarterTable::preStartersMain, this, 0,
                           "StarterTable::preStartersMain");
    if (rc < 0) {
        dprintfc(D_ALWAYS, "Cannot start new pre_starters thread. rc = %d\n", rc);
        Startd::quickExit(1);
    }
}

void StarterTable::preStartersMain(void *table) { static_cast<StarterTable *>(table)->monitorPrestarters(); }

// Empties the list but deletes nothing: each object goes when its own waiting thread sees the
// process end. The caller holds prestarters_lock.
void StarterTable::killList(std::list<StarterProcess *> &l, int sig) {
    while (!l.empty()) {
        StarterProcess *p = l.front();
        l.pop_front();
        p->kill(sig);
    }
}

void StarterTable::monitorPrestarters() {
    // The first pass runs without an event, so the pool is filled as soon as the thread starts.
    int code = POST_UPDATE;
    Startd *s = Startd::theStartd;
    for (;;) {
        Thread::nextTurn();
        // Counted before prestarters_lock is taken, because the count needs table_lock and the two
        // are not to be nested here. A kill has no use for it.
        int preempted = code == POST_KILL ? 0 : preemptedInitiators();
        dprintfc(D_LOCKING,
                 "LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared locks\n",
                 __PRETTY_FUNCTION__, PRESTARTERS, prestarters_lock.state(), prestarters_lock.sharedLocks());
        prestarters_lock.p();
        if (code == POST_RECONFIG) {
            dprintfc(D_STARTD, "POST_RECONFIG event is posted.\n");
            updatePrestarters(POST_RECONFIG, preempted);
        } else if (code == POST_KILL) {
            dprintfc(D_STARTD, "POST_KILL event is posted.\n");
            killList(available_prestarters, SIGTERM);
            killList(spawned_prestarters, SIGTERM);
        } else {
            dprintfc(D_STARTD, "POST_UPDATE event is posted.\n");
            updatePrestarters(static_cast<thread_post_code_t>(code), preempted);
        }
        prestarters_lock.v();
        // Tested before the wait as well as after it: a shutdown that began during the pass must
        // not leave the thread asleep.
        if (!s || s->shuttingDown) break;
        code = prestarters_event.wait();
        prestarters_event.clear();
        if (s->shuttingDown) break;
    }
    // The shutdown's cleanPrestarters may come after this: whatever is still listed ends now.
    prestarters_lock.p();
    killList(available_prestarters, SIGTERM);
    killList(spawned_prestarters, SIGTERM);
    prestarters_lock.v();
    dprintfc(D_STARTD, "The Prestarted Starters Monitor thread is exiting.\n");
}

// Brings the pool to its target size: the configured number, capped by the room under the policy.
// With 10 starters at most, 7 in use, 2 preempted and 8 configured, the room is 10 + 2 - 7 = 5, so
// the target is 5. The caller holds prestarters_lock.
void StarterTable::updatePrestarters(thread_post_code_t code, int preempted) {
    // Neither starts nor trims on a drained or flushed node; emptying the pool is the work of the
    // POST_KILL pass.
    if (flags() & (NODE_DRAINED | NODE_FLUSHED)) {
        dprintfc(D_STARTD, "The Startd is Drain  or Flush state. No Prestarted Starters started.\n");
        return;
    }
    Startd *s = Startd::theStartd;
    StartdMachine *m = s ? s->machine() : nullptr;
    ZvRunpolicy *rp = m ? m->currentRunpolicy() : nullptr;
    // Without a policy both figures are 0, so the target cannot exceed the preempted count.
    long long most = rp ? rp->max_starters() : 0;
    long long used = rp ? rp->startersInUse() : 0;
    long long configured = s ? s->prestartedStarters.load() : 0;
    // In 64 bits: a policy without a limit answers the largest int.
    long long target = configured;
    long long room = most + preempted - used;
    if (room < target) target = room;
    dprintfc(D_STARTD,
             "%s: The max_starters(%d) ,Starters in use(%d),preempted Starters(%d) and configured Prestarted "
             "Starters(%d).\n",
             "void StarterTable::updatePrestarters(thread_post_code_t, int)", static_cast<int>(most),
             static_cast<int>(used), preempted, static_cast<int>(configured));
    if (target < 0) target = 0;
    while (static_cast<long long>(spawned_prestarters.size() + available_prestarters.size()) > target) {
        // Starters not yet available go first, which spares those that can take a step at once.
        std::list<StarterProcess *> &l =
            spawned_prestarters.empty() ? available_prestarters : spawned_prestarters;
        StarterProcess *p = l.back();
        // Taken off the list before the kill: the loop ends by list size, not by the process's
        // actual end.
        l.pop_back();
        dprintfc(D_STARTD, "The excess pre started starter( Pid = %d) is killed.\n",
                 static_cast<int>(p->pid()));
        p->kill(SIGTERM);
    }
    // Placed between trimming and starting, so the signal reaches the starters that stay and not
    // those just killed or about to be started.
    if (code == POST_RECONFIG) {
        for (StarterProcess *p : available_prestarters) p->kill(SIGHUP);
        for (StarterProcess *p : spawned_prestarters) p->kill(SIGHUP);
    }
    while (static_cast<long long>(spawned_prestarters.size() + available_prestarters.size()) < target) {
        StarterProcess *p = new StarterProcess();
        if (p->exec_starter() < 1) {
            // Never started: no reaper thread will delete it.
            delete p;
            dprintfc(D_STARTD, "Starter process could not be started.\n");
            // A failed start ends the pass instead of retrying at once, which could spin while
            // this lock is held. A later post tries again.
            break;
        }
        // prestarters_lock has been held since before the spawn, so even a starter that dies
        // immediately is listed before its reaper can search for it.
        spawned_prestarters.push_back(p);
        dprintfc(D_STARTD, "Starter process is started.\n");
    }
}

// True only between a starter's launch and its move by makeAvailable; an available one answers
// false.
bool StarterTable::isSpawnedPrestarter(int pid) {
    prestarters_lock.p();
    bool found = false;
    for (StarterProcess *p : spawned_prestarters) found = found || p->pid() == pid;
    prestarters_lock.v();
    return found;
}

// A snapshot of both lists; a pid in it may have ended by the time the caller uses it.
std::list<int> StarterTable::prestarterPids() {
    std::list<int> out;
    prestarters_lock.p();
    for (StarterProcess *p : spawned_prestarters) out.push_back(p->pid());
    for (StarterProcess *p : available_prestarters) out.push_back(p->pid());
    prestarters_lock.v();
    return out;
}

// Moves a starter from the spawned to the available list, from which getAvailableStarterProcess
// serves. A pid that is not in the spawned list, such as one already moved, changes nothing and is
// only logged.
void StarterTable::makeAvailable(int pid) {
    prestarters_lock.p();
    bool found = false;
    for (auto it = spawned_prestarters.begin(); it != spawned_prestarters.end(); ++it) {
        if ((*it)->pid() != pid) continue;
        available_prestarters.push_back(*it);
        spawned_prestarters.erase(it);
        found = true;
        // The erase has made the iterator invalid, so the loop must not go on.
        break;
    }
    prestarters_lock.v();
    if (!found) dprintfc(D_STARTD, "Starter(pid = %d) is not found in spawned_prestarters list.\n", pid);
    if (found) dprintfc(D_STARTD, "Prestarted starter %d is available for a step.\n", pid);
}

void StarterTable::cleanPrestarters() {
    dprintfc(D_STARTD, "cleanPrestarters is called to kill all idle Prestarted Starters.\n");
    prestarters_lock.p();
    killList(available_prestarters, SIGTERM);
    killList(spawned_prestarters, SIGTERM);
    prestarters_lock.v();
    // Wakes the monitor after the lock is released, so that it can empty whatever was added
    // meanwhile and notice a shutdown.
    post(POST_KILL);
}

// Sorts an ended starter by pid: either a step still has it and handles the end itself, or it is
// looked for in the pool. It runs on the waiting thread of that starter.
void StarterTable::reaper(int pid, int status) {
    if (StartdStep *step = getEntryByStarter(pid)) {
        step->reaper(status);
        // Gives back the reference that getEntryByStarter took; the step may be gone after this.
        step->relRef(__PRETTY_FUNCTION__);
        // The starter's slot is free: the prestarted starters are made up to it.
        post(POST_UPDATE);
    } else {
        // The step's own reaper logs how its starter ended; here no step has it any more.
        if (WIFSIGNALED(status)) {
            dprintfc(D_ALWAYS, "Starter %d died on signal %d\n", pid, status & 0x7f);
            dprintfc(D_ALWAYS, "Starter %d core file generated, coredump status = %d\n", pid, status & 0x80);
        } else {
            dprintfc(D_ALWAYS, "Starter %d exited with status %d\n", pid, (status >> 8) & 0xff);
        }
        if (removeStarterProcess(pid)) {
            dprintfc(D_STARTD, "Prestarted Starter pid %d is deleted from starter table\n", pid);
        } else {
            dprintfc(D_STARTD, "Starter pid %d not found in starter table\n", pid);
            dprintfc(D_STARTD,
                     "It was probably removed when starter reported terminating status to startd\n");
        }
    }
    Startd *s = Startd::theStartd;
    if (s && !s->shuttingDown) s->contextTimer.wakeup();
}

// Takes the starter out of whichever list has it and returns 1, or 0 if neither does. It does not
// delete the object; StarterProcess::reaper does that.
int StarterTable::removeStarterProcess(int pid) {
    StarterProcess *found = nullptr;
    bool available = false;
    prestarters_lock.p();
    for (auto it = spawned_prestarters.begin(); it != spawned_prestarters.end() && !found; ++it) {
        if ((*it)->pid() == pid) {
            found = *it;
            spawned_prestarters.erase(it);
            break;
        }
    }
    for (auto it = available_prestarters.begin(); it != available_prestarters.end() && !found; ++it) {
        if ((*it)->pid() == pid) {
            found = *it;
            available = true;
            available_prestarters.erase(it);
            break;
        }
    }
    prestarters_lock.v();
    // Only the loss of an available starter asks for a refill here. One that ends before becoming
    // available posts nothing, so a starter that fails at launch is not replaced over and over
    // from this path.
    if (available) post(POST_UPDATE);
    // Whether listed or not, the starter has ended: its own log is complete now.
    if (Startd *s = Startd::theStartd) s->clean_starter_log(pid);
    if (!found) return 0;
    found->deleteStarterUnixPath();
    return 1;
}

namespace {
// The next poll reports the node's new state at once.
void wakeContext() {
    Startd *s = Startd::theStartd;
    if (!s) return;
    s->pollCount = 0;
    if (!s->shuttingDown) s->contextTimer.wakeup();
}
}  // namespace

// NODE_DRAINED is what refuses steps; the other drain flags record who may lift it. Type 1 is a
// switch table error, type 2 the file-system watch, and other values an ordinary command.
void StarterTable::drain(int type) {
    dprintfc(D_ALWAYS, "Got DRAIN command%s.\n",
             type == 1   ? " due to switch table unload error"
             : type == 2 ? " from the file-system watch"
                         : "");
    int before;
    {
        std::lock_guard<ControlMutex> g(table_lock);
        before = flags();
        if (type == 2) {
            setFlags(NODE_DRAINED_FS);
            // The ONLY flag is set just when no other drain was in force, which lets
            // resumeFileSystem tell whether it may clear NODE_DRAINED.
            if (!(before & NODE_DRAINED)) setFlags(NODE_DRAINED | NODE_DRAINED_FS_ONLY);
        } else if (type == 1) {
            // A second reason now exists, so the end of the file-system trouble alone must no
            // longer lift the drain.
            clearFlags(NODE_DRAINED_FS_ONLY);
            setFlags(NODE_DRAINED);
            if (!(before & NODE_DRAINED)) {
                setFlags(NODE_DRAINED_SWTBL);
                dprintfc(D_FULLDEBUG, "STARTD_DRAINED_ON_SWITCH_TABLE_ERROR.\n");
            }
        } else {
            // An ordinary command takes the drain over: neither adapter recovery nor the
            // file-system watch can lift it by itself afterwards.
            clearFlags(NODE_DRAINED_SWTBL | NODE_DRAINED_FS_ONLY);
            setFlags(NODE_DRAINED);
        }
    }
    // The flags above are already updated with the new reason; only the wake-up and the kill of
    // the pool are skipped, as they belong to the first drain.
    if (before & NODE_DRAINED) {
        dprintfc(D_FULLDEBUG, "Already drained. DRAIN command ignored.\n");
        return;
    }
    wakeContext();
    post(POST_KILL);
}

void StarterTable::suspend() {
    dprintfc(D_ALWAYS, "Got SUSPEND command.\n");
    {
        std::lock_guard<ControlMutex> g(table_lock);
        // Set before the orders go out, so that startdStateOk refuses new requests while the
        // running steps are being suspended.
        setFlags(NODE_SUSPENDED);
    }
    wakeContext();
    // The orders go out with references, not under the table lock: a step's state change reports.
    for (StartdStep *st : stepsHeld()) {
        // A step without a starter has nothing to suspend, but its reference still has to be given
        // back below.
        if (st->starterPid >= 1) st->suspend_order();
        st->relRef("StarterTable step list traversal");
    }
}

void StarterTable::flush() {
    dprintfc(D_ALWAYS, "Got FLUSH command.\n");
    calc_job_usage(0, nullptr);
    {
        std::lock_guard<ControlMutex> g(table_lock);
        // Set before the steps are vacated, so that requests arriving meanwhile are refused and do
        // not refill the node.
        setFlags(NODE_FLUSHED);
    }
    wakeContext();
    for (StartdStep *st : stepsHeld()) {
        st->ckpt_and_vacate_order();
        st->relRef("StarterTable step list traversal");
    }
    post(POST_KILL);
}

void StarterTable::resume() {
    dprintfc(D_ALWAYS, "Got RESUME command.\n");
    int before;
    {
        std::lock_guard<ControlMutex> g(table_lock);
        // The old flags are needed below to tell what has to be undone, after they have been
        // cleared.
        before = flags();
        clearFlags(NODE_FLUSHED | NODE_DRAINED | NODE_SUSPENDED | NODE_DRAINED_SWTBL);
        // The file-system watch's drain outlives the administrator's resume.
        if (before & NODE_DRAINED_FS) {
            // After this the watch is the only holder: a node drained both by command and by the
            // watch ends up with the ONLY flag, and the next resumeFileSystem frees it.
            setFlags(NODE_DRAINED | NODE_DRAINED_FS_ONLY);
            dprintfc(D_ALWAYS, "The node stays drained: the file-system watch holds its drain.\n");
        }
    }
    if (before & NODE_SUSPENDED) {
        for (StartdStep *st : stepsHeld()) {
            if (st->starterPid > 0) st->resume_order();
            st->relRef("StarterTable step list traversal");
        }
        // evaluate_situation stops at running steps while NODE_SUSPENDED is set, so the evaluation
        // is made up for now.
        evaluate_situation();
    }
    // If the watch still holds its drain, updatePrestarters sees the flag and starts nothing.
    if (before & (NODE_DRAINED | NODE_FLUSHED)) post(POST_UPDATE);
    if (Startd *s = Startd::theStartd) {
        s->ioErrorHandled = 0;
        s->switchTableErrorHandled = 0;
    }
    wakeContext();
}

// Ends the watch's own drain. NODE_DRAINED is cleared only if the watch was its sole holder;
// otherwise the node stays drained and neither the pool nor the poll is woken.
void StarterTable::resumeFileSystem() {
    dprintfc(D_ALWAYS, "Got RESUME command from the file-system watch.\n");
    int before;
    {
        std::lock_guard<ControlMutex> g(table_lock);
        before = flags();
        clearFlags(NODE_DRAINED_FS | NODE_DRAINED_FS_ONLY);
        if (before & NODE_DRAINED_FS_ONLY) clearFlags(NODE_DRAINED);
    }
    if (!(before & NODE_DRAINED_FS_ONLY)) {
        if (before & NODE_DRAINED) dprintfc(D_ALWAYS, "The node stays drained: its other drain holds.\n");
        return;
    }
    post(POST_UPDATE);
    wakeContext();
}

void StarterTable::resumeStartdOnAdapterRecovery() {
    int f = flags();
    dprintfc(D_STARTD, "Called StarterTable::resumeStartdOnAdapterRecovery. Global_Status=%d\n", f);
    const ZvCluster *c = ZvConfig::this_cluster;
    // The comparison is exact on purpose of safety for other states: with a suspend, flush or
    // file-system flag also set the node is left alone, because resume would clear more than the
    // switch table drain.
    if (c && c->resume_on_adapter_recovery != 0 && f == (NODE_DRAINED | NODE_DRAINED_SWTBL)) {
        dprintfc(D_ALWAYS, "Resume Startd on Adapter Recovery.\n");
        resume();
    }
}

void StarterTable::vacateAll() {
    if (stepCount() == 0) return;
    dprintfc(D_STARTD, "Vacating all jobs\n");
    calc_job_usage(0, nullptr);
    for (StartdStep *st : stepsHeld()) {
        st->vacate_order(SIGTSTP);
        st->relRef("StarterTable step list traversal");
    }
}

void StarterTable::incrShutdownActiveCount() {
    std::lock_guard<std::mutex> g(active_m_);
    shutdown_active_count++;
}

void StarterTable::decrShutdownActiveCount() {
    std::lock_guard<std::mutex> g(active_m_);
    // Stops at zero, so a surplus call cannot make the count negative and keep the waiter's test
    // for 0 from coming true.
    if (shutdown_active_count > 0) shutdown_active_count--;
    active_cv_.notify_all();
}

// Waits until no counted starter is left, for 60 seconds at most. The caller holds shutdownLock
// and has it again on return; it is given up during the wait because the step version of
// decrShutdownActiveCount takes it.
void StarterTable::active_starters_wait() {
    Startd *s = Startd::theStartd;
    std::unique_lock<std::mutex> lk(active_m_);
    if (shutdown_active_count < 1) {
        dprintfc(D_ALWAYS, "Queued work completed. Exiting now.\n");
        return;
    }
    dprintfc(D_ALWAYS, "Attempt to shut down with %d active starters. Will wait up to %d seconds.\n",
             shutdown_active_count, 60);
    if (s) s->shutdownLock.v();
    // The reapers that count the starters down need the run lock.
    bool had_control = Thread::hasControl();
    if (had_control) {
        // The mutex is dropped before the run lock is given up and taken again after, so that this
        // thread does not hold it during the change.
        lk.unlock();
        Thread::loseControl();
        lk.lock();
    }
    // The predicate is tested before sleeping, so a count that reached zero while the mutex was
    // released is not missed.
    active_cv_.wait_for(lk, std::chrono::seconds(60), [this] { return shutdown_active_count == 0; });
    if (shutdown_active_count < 1)
        dprintfc(D_ALWAYS, "Queued work completed. Exiting now.\n");
    else
        dprintfc(D_ALWAYS, "Shutting down with %d active starters\n", shutdown_active_count);
    // Released before waiting for the run lock: a thread that has the run lock may need this mutex
    // to count down.
    lk.unlock();
    if (had_control) Thread::gainControl();
    if (s) s->shutdownLock.p();
}

// ----- the node's steps -----

StartdStep *StarterTable::findLocked(const string &stepId) {
    for (StartdStep *s : steps)
        if (s->id() == stepId) return s;
    return nullptr;
}

StartdStep *StarterTable::getEntry(const string &stepId) {
    std::lock_guard<ControlMutex> g(table_lock);
    StartdStep *s = findLocked(stepId);
    // Taken while the list is still locked, so the step cannot be removed and released between the
    // search and its use. The caller owes a relRef.
    if (s) s->getRef("StartdStep* StarterTable::getEntry(const string&)");
    return s;
}

// Hands an open connection to a step that exists and that admit accepts, and returns 1. Otherwise
// the peer is sent -8 and the result is 0. The reference from getEntry is given back on both
// paths.
int StarterTable::pass_open_socket(ZvStream &stream, const string &stepId, int command,
                                   const std::function<bool(StartdStep *)> &admit) {
    StartdStep *s = getEntry(stepId);
    if (!s) dprintfc(D_ALWAYS, "PASS_OPEN_SOCKET: Job %s cannot find starter process.\n", stepId.c_str());
    if (!s || !admit(s)) {
        if (s) s->relRef(__PRETTY_FUNCTION__);
        stream.encode();
        int refused = -8;
        if (!stream.route(refused) || !stream.endofrecord(true))
            dprintfc(D_ALWAYS, "PASS_OPEN_SOCKET: Job %s cannot answer the peer.\n", stepId.c_str());
        return 0;
    }
    s->pass_open_socket(stream, command);
    s->relRef(__PRETTY_FUNCTION__);
    return 1;
}

StartdStep *StarterTable::getEntryByStarter(int pid) {
    // Steps without a starter have a pid below 1, so a search for such a value would match one of
    // them.
    if (pid < 1) return nullptr;
    std::lock_guard<ControlMutex> g(table_lock);
    for (StartdStep *s : steps)
        if (s->starterPid == pid) {
            s->getRef(__PRETTY_FUNCTION__);
            return s;
        }
    return nullptr;
}

// Returns a copy of the list with one reference on each step, so callers can work without the lock
// while steps come and go. They owe each step a relRef under the same label.
std::list<StartdStep *> StarterTable::stepsHeld() {
    std::lock_guard<ControlMutex> g(table_lock);
    for (StartdStep *s : steps) s->getRef("StarterTable step list traversal");
    return steps;
}

StartdStep *StarterTable::traverse(StepFunctor &f) {
    std::list<StartdStep *> copy = stepsHeld();
    StartdStep *stopped = nullptr;
    for (StartdStep *s : copy) {
        // Once the functor has answered 0 it is not called again, but the loop runs on because the
        // remaining references still have to be given back.
        if (!stopped && f(s) == 0) stopped = s;
        s->relRef("StarterTable step list traversal");
    }
    return stopped;
}

void StarterTable::setCurrentJobCounts(StartdPerfData &pd) {
    int running = 0, starting = 0, suspended = 0, all = 0;
    {
        std::lock_guard<ControlMutex> g(table_lock);
        for (StartdStep *s : steps) {
            if (s->starterPid <= 0) continue;
            // Counts every step with a starter, whatever its state, so it can exceed the sum of
            // the other three.
            all++;
            if (s->state == StartdStep::STEP_STATE_RUNNING) running++;
            if (s->state == StartdStep::STEP_STATE_SUSPENDED) suspended++;
            if (s->state == StartdStep::STEP_STATE_STARTING) starting++;
        }
    }
    // The order of insertion is the only thing that tells the four numbers apart.
    for (int v : {running, starting, suspended, all}) pd.counts.insert(v);
}

int StarterTable::stepCount() {
    std::lock_guard<ControlMutex> g(table_lock);
    return static_cast<int>(steps.size());
}

// Called with table_lock held. A key of -1 means the step has none, so any number of such steps
// can be listed together.
int StarterTable::duplicateJobKey(int key) {
    if (key == -1) return 0;
    for (StartdStep *s : steps)
        if (s->job_key == key) return 1;
    return 0;
}

int StarterTable::startdStateOk() {
    int f = flags();
    // The flags are tested in a fixed order and only the first match is logged: a node both
    // suspended and drained is reported as suspended.
    if (f & NODE_SUSPENDED) {
        dprintfc(D_ALWAYS, "JOB_START: Machine is Suspended. Job refused.\n");
        return 0;
    }
    if (f & NODE_FLUSHED) {
        dprintfc(D_ALWAYS, "JOB_START: Machine is Flushed. Job refused.\n");
        return 0;
    }
    if (f & NODE_DRAINED) {
        dprintfc(D_ALWAYS, "JOB_START: Machine is Drained. Job refused.\n");
        return 0;
    }
    return 1;
}

// Leaves the text as it was when none of the three flags is set, so the caller supplies the
// wording for a normal node. Suspend outranks flush, and flush outranks drain.
void StarterTable::getGlobalStateInfo(string &text) {
    int f = flags();
    if (f & NODE_SUSPENDED)
        text = "Suspend";
    else if (f & NODE_FLUSHED)
        text = "Flush";
    else if (f & NODE_DRAINED)
        text = "Drain";
}

// Lists a step and books its starters, then loads its switch tables and arms its clock. It returns
// 1, or -2 for a duplicate job key or a failed table load; the duplicate is rejected before
// anything is booked.
int StarterTable::addEntry(StartdStep *step) {
    const char *fn = "int StarterTable::addEntry(StartdStep*)";
    bool dup = false;
    {
        std::lock_guard<ControlMutex> g(table_lock);
        // Search and insertion share one hold of the lock, so two steps with the same key cannot
        // both get in.
        if (duplicateJobKey(step->job_key)) {
            dup = true;
        } else {
            // The list's own reference; removeEntry gives it back as its last use of the step.
            step->getRef(fn);
            steps.push_back(step);
        }
    }
    if (dup) {
        // Sent after table_lock is released, since it calls into the step.
        step->rejectJob(14, string());
        return -2;
    }
    Startd *s = Startd::theStartd;
    StartdMachine *m = s ? s->machine() : nullptr;
    if (m) {
        m->writeLock(fn);
        ZvRunpolicy *rp = m->currentRunpolicy();
        if (rp) {
            rp->startersInUse(rp->startersInUse() + step->initiatorCount);
            dprintfc(D_FULLDEBUG, "%s: The max_starters  are (%d) and the starters in use are (%d).\n", fn,
                     rp->max_starters(), rp->startersInUse());
            if (!step->stepClass.empty()) {
                ZvRunclass *rc = rp->get_runclass(step->stepClass);
                // A class missing from the policy gets a temporary entry with a limit of 0, so
                // that its usage can be booked. The UNLISTED mark keeps start_job_request from
                // serving it and lets removeEntry drop it after its last step.
                if (!rc) {
                    rc = new ZvRunclass(step->stepClass, 0);
                    rc->flags(rc->flags() | ZvRunclass::UNLISTED);
                    rp->add_runclass(rc);
                }
                rc->stepIds().insert(step->id());
                rc->inUse(rc->inUse() + step->initiatorCount);
            }
        }
        m->setChangebit(25034);
        m->unlock(fn);
    }
    if (s && step->status) s->incrJobCount(step->status->state_code);
    if (loadSwitchTables(step, fn) != 0) return -2;
    // Comes after the switch tables, so no timer runs for a step whose tables failed to load.
    step->setupWallClock();
    return 1;
}

// Undoes addEntry: list, queues, counts, class entry, switch tables and finally the reference.
// Only the call that finds the step in the list gets past the early return, so a repeated call
// cannot subtract its starters twice.
void StarterTable::removeEntry(StartdStep *step) {
    const char *fn = "void StarterTable::removeEntry(StartdStep*)";
    bool listed = false;
    {
        std::lock_guard<ControlMutex> g(table_lock);
        for (auto it = steps.begin(); it != steps.end(); ++it)
            if (*it == step) {
                steps.erase(it);
                listed = true;
                break;
            }
    }
    step->writeLock(fn);
    step->finish();
    // A step that leaves the table leaves the checkpoint queues too: their entries hold its job.
    if (listed) {
        step->takeOutOfCkptQueues(*this);
        Job *j = step->job();
        // A successful dequeue leaves the queue's reference on the job to be given back here.
        if (j && ckpt_interval_queue->dequeue(j)) j->rel_ref(nullptr);
    }
    // Read while the step is still locked and acted on after the unlock.
    bool gang = step->geeRecorded;
    step->unlock(fn);
    if (!listed) return;
    Startd *s = Startd::theStartd;
    // The step leaves the gang executor with the table; its caller may hold the step's locks.
    if (gang && s && s->gangExecutor.load()) {
        step->getRef(fn);
        Gee::removeStepThread(step);
    }
    StartdMachine *m = s ? s->machine() : nullptr;
    if (m) {
        m->writeLock(fn);
        ZvRunpolicy *rp = m->currentRunpolicy();
        if (rp) {
            // Computed in 64 bits and stopped at zero: a policy replaced by a re-read may hold a
            // smaller count than the step once added. With 2 in use and 3 to take off, 0 is
            // stored.
            long long used = static_cast<long long>(rp->startersInUse()) - step->initiatorCount;
            rp->startersInUse(used < 0 ? 0 : static_cast<int>(used));
            dprintfc(D_FULLDEBUG, "%s: The max_starters  are (%d) and the starters in use are (%d).\n", fn,
                     rp->max_starters(), rp->startersInUse());
            ZvRunclass *rc = step->stepClass.empty() ? nullptr : rp->get_runclass(step->stepClass);
            if (rc) {
                Vector<string> &ids = rc->stepIds();
                for (int i = 0; i < ids.size(); i++)
                    if (ids[i] == step->id()) {
                        ids.remove(i);
                        // The removal shifts the later ids down, so the index is not used again;
                        // one entry per step is expected.
                        break;
                    }
                int left = rc->inUse() - step->initiatorCount;
                rc->inUse(left < 0 ? 0 : left);
                // The temporary entry made by addEntry goes with its last starter; a class the
                // configuration lists stays even at zero.
                if ((rc->flags() & ZvRunclass::UNLISTED) && rc->inUse() == 0) rp->remove_runclass(rc->name());
            }
        }
        m->setChangebit(25034);
        m->unlock(fn);
    }
    cleanSwitchTables(step, fn);
    // The table's reference goes last: the caller still holds one of its own.
    step->relRef(fn);
    if (s) {
        // Resetting the count and reporting early makes the freed starters known without waiting
        // for the normal interval.
        s->pollCount = 0;
        s->earlyReport();
    }
    // The lower count in use may leave room for more prestarted starters.
    post(POST_UPDATE);
}

void StarterTable::insertStep(StartdStep *step) {
    const char *fn = "void StarterTable::insertStep(StartdStep*)";
    // An extra reference for the length of this call: processing the status can take the step out
    // of the table, and the unlock below still needs it.
    step->getRef(fn);
    step->initialize();
    addEntry(step);
    Startd *s = Startd::theStartd;
    if (s) {
        // The count changes under shutdownLock, as it does in the starter's own spawn and assign
        // paths.
        s->shutdownLock.p();
        incrShutdownActiveCount();
        s->shutdownLock.v();
    }
    step->statusLockP(fn);
    step->processStatus();
    step->statusLockV(fn);
    step->relRef(fn);
}

void StarterTable::insertReconStep(StartdStep *step) {
    addEntry(step);
    step->failedRecovery();
}

// Takes the longest available starter off the pool, or returns null if there is none. The process
// object still belongs to its waiting thread, so the caller must not delete it.
StarterProcess *StarterTable::getAvailableStarterProcess() {
    StarterProcess *p = nullptr;
    prestarters_lock.p();
    if (available_prestarters.empty()) {
        dprintfc(D_FULLDEBUG, "GETSTARTER: NO Pre Started Starter found.\n");
    } else {
        p = available_prestarters.front();
        available_prestarters.pop_front();
    }
    prestarters_lock.v();
    // The pool is now one short; posted after the lock is released because the monitor needs it to
    // refill.
    if (p) post(POST_UPDATE);
    return p;
}

// Decides whether a step may start and tries it. The result is 0 when it started, 2 when the
// node's state forbids it, 4 for a class not served, or the code from jobStarts. A nonzero code is
// passed to rejectJob here, so callers need not do so.
int StarterTable::start_job_request(StartdStep *step) {
    Startd *s = Startd::theStartd;
    StartdMachine *m = s ? s->machine() : nullptr;
    // Held: the start gives up the run lock, and a re-read meanwhile replaces the policy.
    ZvRunpolicy *rp = m ? m->heldRunpolicy() : nullptr;
    // Looked up in the held policy, so it is used only before the release at the end.
    ZvRunclass *rc = rp && !step->stepClass.empty() ? rp->get_runclass(step->stepClass) : nullptr;
    int rc_code = 0;
    if (!startdStateOk()) {
        rc_code = 2;
    } else if (!rc || rc->drained() || (rc->flags() & ZvRunclass::UNLISTED)) {
        // A class this machine does not list is not served here, even once a step of it was listed.
        rc_code = 4;
    } else {
        rc_code = jobStarts(step);
        if (s) {
            s->pollCount = 0;
            s->earlyReport();
        }
    }
    if (rc_code != 0) step->rejectJob(rc_code, string());
    if (rp) rp->rel_ref(nullptr);
    return rc_code;
}

void StarterTable::startJobRequestLater(StartdStep *step) {
    // Keeps the step alive until the new thread has finished with it; the thread's last act is to
    // give it back.
    step->getRef(__PRETTY_FUNCTION__);
    int rc = Thread::start(
        [this, step] {
            // As on the order's thread: the start runs under the run lock, which its file and
            // process waits give up.
            Thread::gainControl();
            start_job_request(step);
            step->relRef("void StarterTable::startJobRequestLater(StartdStep*)");
        },
        "StarterTable::startJob");
    // If no thread can be had the start runs here on the caller's thread, and the reference is
    // released here because the lambda never ran.
    if (rc < 0) {
        start_job_request(step);
        step->relRef(__PRETTY_FUNCTION__);
    }
}

// Runs the checks in order under the step's write lock and returns the code of the first that
// fails, or 0 once start_job succeeds. The lock covers both the termination test and the start, so
// the step cannot be marked terminated by another holder in between.
int StarterTable::jobStarts(StartdStep *step) {
    const char *fn = "int StarterTable::jobStarts(StartdStep*)";
    step->writeLock(fn);
    int result = 0;
    StepVars *v = step->stepVars();
    if (step->isTerminated()) {
        dprintfc(D_ALWAYS, "The job step %s was already terminated, exiting from jobStarts()\n",
                 step->id().c_str());
        result = 3;
    } else if (step->step_mode == Step::PVM) {
        dprintfc(D_ALWAYS,
                 "The job step %s is a PVM job. Version %s of Zelvane for Linux does not support PVM.\n",
                 step->id().c_str(), zv_release());
        result = 16;
    } else if (step->step_mode == Step::NQS) {
        dprintfc(D_ALWAYS,
                 "The job step %s is an NQS job. Version %s of Zelvane for Linux does not support NQS.\n",
                 step->id().c_str(), zv_release());
        result = 17;
    } else if (!v || v->checkpoint != 2) {
        dprintfc(D_ALWAYS,
                 "The job step %s is a checkpointing job. Version %s of Zelvane for Linux does not support "
                 "checkpointing.\n",
                 step->id().c_str(), zv_release());
        result = 20;
    } else if ((machineMemory(), !jobMatch(step))) {
        result = 5;
    } else {
        bool prestarted = false;
        // start_job reports success with a positive number. Anything else becomes 3, the code also
        // used for a step already terminated.
        result = step->start_job(prestarted) > 0 ? 0 : 3;
    }
    step->unlock(fn);
    return result;
}

void StarterTable::machineMemory() {
    Startd *s = Startd::theStartd;
    if (s && s->machine()) s->machine()->memoryRealVirtual();
}

// Evaluates the policy's START expression for the step. No policy or an empty expression accepts
// the step, while an expression that cannot be evaluated refuses it, as a false one does.
int StarterTable::jobMatch(StartdStep *step) {
    Startd *s = Startd::theStartd;
    StartdMachine *m = s ? s->machine() : nullptr;
    ZvRunpolicy *rp = m ? m->currentRunpolicy() : nullptr;
    string text = rp ? rp->start_expr() : string();
    if (text.empty()) return 1;
    int v = 1;
    if (!Startd::evaluateMachineBool(text, m, step, v)) {
        dprintfc(D_ALWAYS, "JOB_START: Step %s Can't evaluate \"START\" expression.\n", step->id().c_str());
        return 0;
    }
    if (!v) {
        dprintfc(D_ALWAYS, "JOB_START: Step %s \"START\" expression returns FALSE.\n", step->id().c_str());
        return 0;
    }
    return 1;
}

int StarterTable::receive_status(StartdStep *step) {
    step->receive_status();
    return 1;
}

namespace {
bool verifiable(int code) {
    switch (code) {
        case Status::READY:
        case Status::SOME_RUNNING:
        case Status::RUNNING:
        case Status::SUSPENDED:
        case Status::PREEMPTED:
            return true;
        default:
            return false;
    }
}
}  // namespace

// Has each step with a starter report its status again. The steps are gathered under table_lock
// and their status locks taken only after its release, so the two are not nested.
void StarterTable::verifySteps() {
    std::list<StartdStep *> held;
    {
        std::lock_guard<ControlMutex> g(table_lock);
        for (StartdStep *s : steps)
            if (s->starterPid > 0) {
                s->getRef(__PRETTY_FUNCTION__);
                held.push_back(s);
            }
    }
    for (StartdStep *s : held) {
        s->statusLockP(__PRETTY_FUNCTION__);
        // A running step too: a job queue daemon that has rerun it elsewhere answers -1 and the
        // stale run here is ended.
        if (s->status && verifiable(s->status->state_code)) s->processStatusAlways();
        s->statusLockV(__PRETTY_FUNCTION__);
        s->relRef(__PRETTY_FUNCTION__);
    }
}

std::vector<string> StarterTable::stepIds() {
    std::vector<string> ids;
    std::lock_guard<ControlMutex> g(table_lock);
    for (StartdStep *s : steps) ids.push_back(s->id());
    return ids;
}

// Works from ids and not from pointers, so a step that has left the table since the list was made
// is simply passed over.
void StarterTable::checkRebuilt(const std::vector<string> &ids) {
    for (const string &id : ids) {
        StartdStep *s = getEntry(id);
        if (!s) continue;
        dprintfc(D_ALWAYS, "Step %s was rebuilt at start-up: its status goes to its job queue daemon.\n",
                 id.c_str());
        s->statusLockP(__PRETTY_FUNCTION__);
        s->processStatusAlways();
        s->statusLockV(__PRETTY_FUNCTION__);
        s->relRef(__PRETTY_FUNCTION__);
    }
}

// Rebuilds a step from its file at start-up. A step without a job is discarded; one that could not
// be fully rebuilt fetches its job; one with a starter, or under a scheduler type other than 0, is
// listed and its ping added for the caller; the rest ask the schedd.
void StarterTable::reconstruct_step(const string &fileName, std::vector<StartdStep::TakeOverPing> &pings) {
    const char *fn = "void StarterTable::reconstruct_step(char*)";
    Startd *s = Startd::theStartd;
    StartdStep *step = new StartdStep(0);
    int ok = step->reconstruct(fileName, s ? s->executeDir() : string());
    if (!step->job()) {
        // Deleted directly, since nothing else has been given the step yet.
        delete step;
        return;
    }
    const ZvCluster *c = ZvConfig::this_cluster;
    // Without a cluster configuration the type is taken as 3, which is not 0, so the step is
    // listed even when it has no starter.
    int schedType = c ? c->scheduler_type : 3;
    if (ok == 0) {
        step->fetchJob();
    } else if (step->starterPid > 0 || schedType != 0) {
        // Has to precede the relRef at the end: the table's reference then keeps the step.
        addEntry(step);
        pings.push_back(step->queueDeferredStatus());
    } else {
        dprintfc(D_ALWAYS, "starter not started yet, no need to check if it's alive\n");
        step->fetchJobSchedd();
    }
    // The rebuilding's own reference on the job.
    step->relRef(fn);
}

// Sorts the steps into three lists under table_lock: starters that vanished, starts pending too
// long, and steps whose expressions call for action. The lists are worked off after the lock is
// released, because those calls can change the table.
void StarterTable::evaluate_situation() {
    Startd *s = Startd::theStartd;
    StartdMachine *m = s ? s->machine() : nullptr;
    std::list<StartdStep *> verify, act;
    std::list<std::pair<StartdStep *, int>> gone;
    int t = static_cast<int>(ZvClock::seconds());
    {
        std::lock_guard<ControlMutex> g(table_lock);
        for (StartdStep *st : steps) {
            if (st->starterPid <= 0) continue;
            dprintfc(D_STARTD, "Evaluate_situation: doing pid %d\n", st->starterPid.load());
            // A starter this daemon took over at its start sends no child-status signal when it
            // ends (one that gave up reporting to a daemon that was down, say).
            if (!st->starterChild && st->starterPid > 1 && ::kill(st->starterPid, 0) != 0 && errno == ESRCH) {
                st->getRef(__PRETTY_FUNCTION__);
                // The pid is stored beside the step, so starterGone is told which starter vanished
                // even if the step's field changes meanwhile.
                gone.emplace_back(st, st->starterPid);
                continue;
            }
            if (flags() & NODE_SUSPENDED) break;
            if (st->state == StartdStep::STEP_STATE_STARTING) {
                // A newer state change restarts the count, while a later time set by an earlier
                // verification is kept.
                if (st->pendingStateTimer < st->stateTimer) {
                    st->pendingStateTimer = st->stateTimer;
                    dprintfc(D_ALWAYS, "Setting PendingStateTimer to %d for step %s.\n",
                             st->pendingStateTimer, st->id().c_str());
                }
                // A step starting at 1000 is verified at 1121, when 121 seconds have passed. The
                // timer then moves to 1121, so the next verification comes no sooner than 1242.
                if (t - st->pendingStateTimer > 120) {
                    dprintfc(D_ALWAYS, "Current time is %d, PendingStateTimer for job step %s is %d.\n", t,
                             st->id().c_str(), st->pendingStateTimer);
                    dprintfc(
                        D_ALWAYS,
                        "Job step %s has been in pending state for more than 2 minutes. Verifying state with "
                        "schedd.\n",
                        st->id().c_str());
                    st->pendingStateTimer = t;
                    st->getRef(__PRETTY_FUNCTION__);
                    verify.push_back(st);
                }
                // A starting step is never put to the expressions below.
                continue;
            }
            // The step's lock is taken inside table_lock here, so code that holds a step's lock
            // must not wait for the table.
            st->writeLock(__PRETTY_FUNCTION__);
            int r = st->evaluate_situation(m);
            st->unlock(__PRETTY_FUNCTION__);
            if (r == 1) {
                st->getRef(__PRETTY_FUNCTION__);
                act.push_back(st);
            }
        }
    }
    for (auto &g : gone) {
        g.first->starterGone(g.second);
        g.first->relRef(__PRETTY_FUNCTION__);
    }
    for (StartdStep *st : verify) {
        dprintfc(D_FULLDEBUG, "Step %s found in pending state, verifying status with schedd.\n",
                 st->id().c_str());
        st->statusLockP(__PRETTY_FUNCTION__);
        st->processStatus();
        st->statusLockV(__PRETTY_FUNCTION__);
        st->relRef(__PRETTY_FUNCTION__);
    }
    for (StartdStep *st : act) {
        // Kill outranks vacate when both flags are set. Each flag is cleared after its order, so
        // that one evaluation leads to one order.
        if (st->stepFlags & StartdStep::STEP_FLAG_KILL_EXPR) {
            st->kill_job(0);
            st->stepFlags &= ~StartdStep::STEP_FLAG_KILL_EXPR;
        } else if (st->stepFlags & StartdStep::STEP_FLAG_VACATE_EXPR) {
            st->ckpt_and_vacate_order();
            st->stepFlags &= ~StartdStep::STEP_FLAG_VACATE_EXPR;
        }
        st->relRef(__PRETTY_FUNCTION__);
    }
}

void StarterTable::vacate_order(StartdStep *step) { step->vacate_order(SIGTSTP); }

// Remembers the last dispatch number that ended for each step, for up to kEndedRuns steps. A step
// already known gets its number replaced but keeps its place in the order.
void StarterTable::noteEndedRun(const string &step, int dispatch) {
    std::lock_guard<std::mutex> g(ended_m_);
    std::string id(step.c_str());
    auto r = ended_.insert({id, dispatch});
    if (!r.second) {
        r.first->second = dispatch;
        return;
    }
    endedOrder_.push_back(id);
    // Map and order list grow and shrink together, one entry each, so dropping the front keeps
    // both within the bound. The step first noted longest ago goes.
    if (endedOrder_.size() > kEndedRuns) {
        ended_.erase(endedOrder_.front());
        endedOrder_.pop_front();
    }
}

// Only the latest ended dispatch of a step matches. If 4 and then 5 were noted, 5 answers true and
// 4 false; a dispatch of 0 never matches.
bool StarterTable::endedRun(const string &step, int dispatch) {
    std::lock_guard<std::mutex> g(ended_m_);
    auto it = ended_.find(std::string(step.c_str()));
    return dispatch != 0 && it != ended_.end() && it->second == dispatch;
}

void StarterTable::terminate_job(int ok, const string &stepId) {
    dprintfc(D_FULLDEBUG, "terminate_job: termination ordered for step %s.\n", stepId.c_str());
    StartdStep *st = getEntry(stepId);
    if (!st) {
        dprintfc(D_ALWAYS,
                 "TERMINATE_JOB: Job %s can not be found in the Starters table or startd step list.\n",
                 stepId.c_str());
        return;
    }
    // The step stays valid through the kill because of the reference from getEntry, even if the
    // order takes it out of the table.
    st->kill_job(ok);
    st->relRef(__PRETTY_FUNCTION__);
}

void StarterTable::display_table() {
    // Under the table lock: the list changes under the listener threads.
    std::lock_guard<ControlMutex> g(table_lock);
    dprintfc(D_ALWAYS, "Starter Table: \n");
    for (StartdStep *st : steps) {
        Job *j = st->job();
        // A step may have no job or credential yet, so each is tested before use and an empty text
        // is printed in its place.
        string host = j ? j->submit_host : string();
        string user = j && j->credential ? j->credential->uname : string();
        string sid = st->id();
        dprintfc(
            D_ALWAYS | D_NOHEADER,
            "StarterPid = %d, ClientMachine = %s, user = %s, State = %d, Flags = %d, sid = %s, StateTimer = "
            "%d\n",
            st->starterPid.load(), host.empty() ? "None" : host.c_str(), user.c_str(), st->state,
            st->stepFlags.load(), sid.empty() ? "None" : sid.c_str(), st->stateTimer);
    }
}

void StarterTable::kill_starters(int sig) {
    std::lock_guard<ControlMutex> g(table_lock);
    for (StartdStep *st : steps)
        if (st->starterPid >= 1) st->kill_starter(sig);
}

// Adds up the starters of preempted steps. addEntry has booked them as in use, so
// updatePrestarters adds this sum back to the room for the pool. It takes table_lock itself.
int StarterTable::preemptedInitiators() {
    int sum = 0;
    std::lock_guard<ControlMutex> g(table_lock);
    for (StartdStep *st : steps) {
        dprintfc(D_FULLDEBUG, "The Task count %d.\n", st->initiatorCount);
        if (st->status && st->status->state_code == Status::PREEMPTED) {
            sum += st->initiatorCount;
            dprintfc(D_FULLDEBUG, "The preempted Starters %d.\n", sum);
        }
    }
    return sum;
}

// Counts one starter down on behalf of a step. The step must still have its starter pid, so this
// has to run before the pid is cleared; otherwise the call is only logged. It takes shutdownLock,
// which the caller must not already hold.
void StarterTable::decrShutdownActiveCount(StartdStep *step) {
    Startd *s = Startd::theStartd;
    if (s) s->shutdownLock.p();
    if (step->starterPid < 1) {
        dprintfc(D_ALWAYS, "decrShutdownActiveCount called with non-running step %s\n", step->id().c_str());
    } else {
        decrShutdownActiveCount();
    }
    if (s) s->shutdownLock.v();
}
