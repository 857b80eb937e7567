// Usage measured while a step runs, its task CPU limits, and the accounting sent on the way.
#include <cerrno>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Job.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/ZvLimit.h"
#include "model/machine/Machine.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/ProcessTable.h"
#include "startd/step/StartdStep.h"
#include "startd/step/StarterTable.h"
#include "startd/trans/AcctUpdateCommand.h"
#include "starter/StepContainer.h"
#include "stepfile/StatusFile.h"
#include "stepfile/UsageFile.h"

namespace {

// Both calc_job_usage passes share this one table. Each holds its lock from walk_tree to
// freeNodes, because the entries looked up in between belong to the table.
ProcessTable &nodeTable() {
    static ProcessTable t;
    return t;
}

// With no cluster record installed the answer is false, and callers then skip the walk of the
// process tree.
bool detailedAccounting() {
    const ZvCluster *c = ZvConfig::this_cluster;
    return c && (c->acct_flags & ACCT_DETAIL) != 0;
}

// Zero, negative values and the largest 64-bit value all mean that there is no limit.
bool inForce(long long v) { return v > 0 && v != 0x7fffffffffffffffLL; }

// Job user times compared by seconds, then microseconds.
bool userGreater(const Rusage *a, const Rusage *b) {
    // A missing usage on either side compares as not greater, so set_best_usage keeps what it has.
    if (!a || !b) return false;
    if (a->ru_utime_sec != b->ru_utime_sec) return a->ru_utime_sec > b->ru_utime_sec;
    return a->ru_utime_usec > b->ru_utime_usec;
}

// The reset turns the accumulate into a plain copy instead of a sum. The two must be different
// objects, since the reset would otherwise wipe the source first.
void copyUsage(Rusage *to, const Rusage *from) {
    if (!to || !from) return;
    to->reset();
    to->accumulate(*from);
}

}  // namespace

bool StartdStep::cpuLimited() const { return inForce(taskCpuHardLimit) || inForce(taskCpuSoftLimit); }

// Needs a table already filled by walk_tree, with its lock and the step's write lock held, as the
// StarterTable passes arrange. A starter that is not in the table, or a step whose kill was sent,
// leaves the earlier usage as it was.
void StartdStep::calc_job_usage(int code, const char *name, const ProcessTable &table, pid_t starterEntry) {
    if (stepFlags & STEP_FLAG_KILL_SENT) return;
    const ProcessTable::Entry *e = table.find(starterEntry);
    if (!e) return;
    Rusage *starter = Rusage::allocate();
    // These references keep both usages alive through update_usage and the log line; the two
    // rel_ref calls at the end give them back.
    starter->get_ref(nullptr);
    Rusage *jobUsage = Rusage::allocate();
    jobUsage->get_ref(nullptr);
    StepContainer c;
    bool hasContainer = container(c);
    table.collect_job_usage(*e, hasContainer ? &c : nullptr, *starter, *jobUsage);
    Startd *d = Startd::theStartd;
    // Both usages are scaled before they are stored, so job_limit_check compares scaled seconds
    // with the limits. Without a daemon object the factor is 1.
    float f = d ? d->machineFactor : 1.0f;
    cpuscaleRusage(*starter, f);
    cpuscaleRusage(*jobUsage, f);
    dprintfc(
        D_FULLDEBUG,
        "STARTD: cpu usage for %s (%d)\n starter utime = %d.%06d\n starter_stime = %d.%06d\n job_utime = "
        "%d.%06d\n job_stime = %d.%06d\n",
        id().c_str(), starterPid.load(), starter->ru_utime_sec, starter->ru_utime_usec, starter->ru_stime_sec,
        starter->ru_stime_usec, jobUsage->ru_utime_sec, jobUsage->ru_utime_usec, jobUsage->ru_stime_sec,
        jobUsage->ru_stime_usec);
    if (dispatchUsage) dispatchUsage->update_usage(code, name, starter, jobUsage);
    starter->rel_ref(nullptr);
    jobUsage->rel_ref(nullptr);
}

// Judges the usage that the last calc_job_usage stored and measures nothing itself, so the pass
// that measures has to run first.
void StartdStep::job_limit_check() {
    Rusage *j = dispatchUsage ? dispatchUsage->job_usage : nullptr;
    if (!j) return;
    long long used = static_cast<long long>(j->ru_utime_sec) + j->ru_stime_sec + j->ckpt_time;
    // The microseconds are added apart from the seconds and carry at most one. User 58.7 s and
    // system 1.4 s give 58 + 1 = 59, then 700000 + 400000 exceeds 999999, so used is 60 and a
    // limit of 60 is reached.
    if (static_cast<long long>(j->ru_utime_usec) + j->ru_stime_usec > 999999) used += 1;
    StepVars *v = stepVars();
    ZvLimit *rec = v ? v->limit(ZvLimit::TASK_CPU) : nullptr;
    if (!rec) return;
    if (!(stepFlags & STEP_FLAG_CPU_HARD_EXCEEDED) && inForce(taskCpuHardLimit) && used >= taskCpuHardLimit) {
        // The flag is set before the limit is acted on, so later passes do not act on the same
        // limit again.
        stepFlags |= STEP_FLAG_CPU_HARD_EXCEEDED;
        redline_cpu(0, "task cpu hard", taskCpuHardLimit, *rec);
    }
    if (!(stepFlags & STEP_FLAG_CPU_SOFT_EXCEEDED) && inForce(taskCpuSoftLimit) && used >= taskCpuSoftLimit) {
        stepFlags |= STEP_FLAG_CPU_SOFT_EXCEEDED;
        // The soft limit has a second gate besides the flag: redline_cpu runs only if
        // keepSoftFired answers true. The hard limit has none.
        if (keepSoftFired(SOFT_CPU_FIRED)) redline_cpu(1, "task cpu soft", taskCpuSoftLimit, *rec);
    }
}

// Copies the values into a usage that the step holds apart, allocated at the first call, so that
// set_best_usage can return to them after dispatchUsage has changed.
int StartdStep::save_usage() {
    if (!dispatchUsage) return 0;
    if (!bestUsage) {
        bestUsage = DispatchUsage::allocate();
        bestUsage->get_ref(nullptr);
    }
    copyUsage(bestUsage->starter_usage, dispatchUsage->starter_usage);
    copyUsage(bestUsage->job_usage, dispatchUsage->job_usage);
    return 0;
}

// Raises dispatchUsage to the largest job user time known. With 40 s there, 55 s saved and 50 s in
// stepRusage, the first test brings it to 55 s and the second changes nothing. The starter's usage
// is taken from the same source as the job's, so the pair stays together.
void StartdStep::set_best_usage() {
    if (!dispatchUsage) return;
    if (bestUsage && userGreater(bestUsage->job_usage, dispatchUsage->job_usage)) {
        copyUsage(dispatchUsage->job_usage, bestUsage->job_usage);
        copyUsage(dispatchUsage->starter_usage, bestUsage->starter_usage);
    }
    if (userGreater(stepRusage, dispatchUsage->job_usage)) {
        copyUsage(dispatchUsage->job_usage, stepRusage);
        copyUsage(dispatchUsage->starter_usage, starterRusage);
    }
}

void StartdStep::send_acct_totals() {
    if (isTerminated() || purgePort >= 0) return;
    // The usage file is written before the schedd's machine is looked up, so it is brought up to
    // date even if nothing can be queued.
    if (dispatchUsage && dispatchUsage->usageFile()) dispatchUsage->usageFile()->fileWrite();
    string host = job() ? job()->schedd_host : string();
    ZvMachine *m = host.empty() ? nullptr : Machine::find_machine(host.c_str());
    if (!m) {
        dprintfc(D_ALWAYS, "ACCT_UPDATE: Job %s unable to queue status file to %s.\n", id().c_str(),
                 host.c_str());
        return;
    }
    Status *a = nullptr;
    if (status && dispatchUsage) {
        // The command gets a Status of its own with a dup of the usage, not the step's live
        // objects.
        a = Status::allocate();
        a->machine_name = status->machine_name;
        a->state_code = status->state_code;
        a->dispatchUsage = dispatchUsage->dup();
        if (a->dispatchUsage) a->dispatchUsage->get_ref(nullptr);
    } else {
        Startd *d = Startd::theStartd;
        dprintfc(D_ALWAYS, "ACCT_UPDATE: Step %s cannot find status object for %s.\n", id().c_str(),
                 d && d->machine() ? d->machine()->name().c_str() : "");
    }
    m->queueTransaction("schedd", 0, new AcctUpdateCommand(id(), a), SOCKET_STREAM, 0);
}

// ----- the table's passes -----

int StarterTable::calc_job_usage(int code, const char *name) {
    ProcessTable &pt = nodeTable();
    // The table's lock is taken before any step's lock; code that already holds a step's lock must
    // not enter here, or two threads could wait for each other.
    std::lock_guard<std::mutex> g(pt.lock);
    if (!pt.walk_tree()) {
        dprintfc(D_ALWAYS, "STARTD: Unable to obtain resource usage for starters children in walk_tree().\n");
        return -1;
    }
    // Each step in this list comes with a reference, given back by relRef in the loop, so a step
    // cannot vanish during the pass.
    std::list<StartdStep *> held = stepsHeld();
    for (StartdStep *s : held) {
        s->writeLock(__PRETTY_FUNCTION__);
        // The pid is read under the step's write lock; a step without a starter is passed over.
        if (s->starterPid > 0) s->calc_job_usage(code, name, pt, s->starterPid);
        s->unlock(__PRETTY_FUNCTION__);
        s->relRef("StarterTable step list traversal");
    }
    pt.freeNodes();
    return 0;
}

int StarterTable::calc_job_usage(StartdStep *step, int code, const char *name) {
    ProcessTable &pt = nodeTable();
    std::lock_guard<std::mutex> g(pt.lock);
    if (!pt.walk_tree()) {
        dprintfc(D_ALWAYS, "STARTD: Unable to obtain resource usage for starters children in walk_tree().\n");
        return -1;
    }
    if (!step) {
        dprintfc(D_ALWAYS, "%s: Attempt to lock null Step exclusive at line %d\n", __PRETTY_FUNCTION__,
                 __LINE__);
        dprintfc(D_ALWAYS, "%s: Attempt to release lock on null Step at line %d\n", __PRETTY_FUNCTION__,
                 __LINE__);
    } else {
        step->writeLock(__PRETTY_FUNCTION__);
        if (step->starterPid > 0) step->calc_job_usage(code, name, pt, step->starterPid);
        step->unlock(__PRETTY_FUNCTION__);
    }
    pt.freeNodes();
    return 0;
}

void StarterTable::job_usage(int code, const char *name) {
    if (stepCount() < 1 || !detailedAccounting()) return;
    if (calc_job_usage(code, name) < 0)
        dprintfc(D_ALWAYS, "STARTD: Unable to obtain resource usage for starters children.\n");
}

void StarterTable::recordAcctingEvent(StartdStep *step, const char *name) {
    if (!step) return;
    // The overload called here takes the step's write lock itself, so it is called before this
    // method locks anything.
    if (detailedAccounting()) {
        calc_job_usage(step, 1, name);
        return;
    }
    step->writeLock(__PRETTY_FUNCTION__);
    // The event is recorded under its name with no measured usage.
    if (step->dispatchUsage) step->dispatchUsage->update_usage(1, name, nullptr, nullptr);
    step->unlock(__PRETTY_FUNCTION__);
}

int StarterTable::jobLimits() {
    std::lock_guard<ControlMutex> g(table_lock);
    for (StartdStep *s : steps)
        if (s->cpuLimited()) return 1;
    return 0;
}

// Works in two passes: the first measures every listed step that has a starter, the second
// compares the stored usage with the limits. A failed measurement ends the call, so no limit is
// judged on old figures.
void StarterTable::job_limit_check() {
    if (stepCount() < 1) return;
    if (calc_job_usage(0, nullptr) < 0) {
        dprintfc(D_ALWAYS, "STARTD: can't obtain res. usage for starters children.\n");
        return;
    }
    if (!jobLimits()) return;
    std::list<StartdStep *> held = stepsHeld();
    for (StartdStep *s : held) {
        s->writeLock(__PRETTY_FUNCTION__);
        if (s->starterPid >= 1) s->job_limit_check();
        s->unlock(__PRETTY_FUNCTION__);
        s->relRef("StarterTable step list traversal");
    }
}

void StarterTable::send_acct_totals() {
    std::list<StartdStep *> held = stepsHeld();
    for (StartdStep *s : held) {
        s->writeLock(__PRETTY_FUNCTION__);
        if (s->starterPid > 0) s->send_acct_totals();
        s->unlock(__PRETTY_FUNCTION__);
        s->relRef("StarterTable step list traversal");
    }
}
