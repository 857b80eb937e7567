// The wall-clock limits of a step on the node that runs its master task.
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "startd/step/StartdStep.h"
#include "startd/step/WallClockWatch.h"
#include "stepfile/StatusFile.h"
#include "thread/ZvClock.h"

namespace {
// Times a step's soft and hard wall-clock limits on the node that runs its master task, through
// the one watch shared by the whole node. setupWallClock arms the timers and sets wallClockArmed_,
// without which ignoreWallClock (pause) and monitorWallClock (resume) return at once. Limits,
// stopped seconds, the start of an open stop and the soft limits already reached are kept in the
// step's status file, so a rebuilt step can go on from them. A limit is in force from 0 up to, but
// not including, StepVars::UNLIMITED.
bool inForce(long long v) { return v >= 0 && v < StepVars::UNLIMITED; }

// Keeps the sum within 0 and StepVars::UNLIMITED: 100 plus -300 gives 0, and a sum that overflows
// upwards gives UNLIMITED.
long long saturatingAdd(long long a, long long b) {
    long long r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? StepVars::UNLIMITED : 0;
    if (r < 0) return 0;
    return r > StepVars::UNLIMITED ? StepVars::UNLIMITED : r;
}

const char *schedulerName(Sched_Type t) {
    switch (t) {
        case GANG:
            return "gang";
        case BACKFILL:
            return "backfill";
        case API:
            return "outside";
        default:
            return "hold-and-defer";
    }
}
}  // namespace

// Returns true only for the first report of a bit. Bits from the status file are merged in first,
// so a limit reached before a restart counts as reached. The bit is set in memory before the save,
// so a failed save still leaves later calls in this daemon answering false.
bool StartdStep::keepSoftFired(int bit) {
    int kept = 0;
    if (statusFile && statusFile->restore(StatusFile::SOFT_LIMITS_FIRED, kept) == StatusFile::OK)
        softFired_ |= kept;
    if (softFired_ & bit) return false;
    softFired_ |= bit;
    if (statusFile && statusFile->save(StatusFile::SOFT_LIMITS_FIRED, softFired_) != StatusFile::OK)
        dprintfc(D_ALWAYS, "%s: The soft limit reached by step %s cannot be kept in its status file.\n",
                 __PRETTY_FUNCTION__, id().c_str());
    return true;
}

bool StartdStep::softFiredBefore(int bit) {
    int kept = 0;
    if (statusFile && statusFile->restore(StatusFile::SOFT_LIMITS_FIRED, kept) == StatusFile::OK)
        softFired_ |= kept;
    return (softFired_ & bit) != 0;
}

long long StartdStep::wallClockUsed(long long nowSec) {
    // The status's start time is preferred; startTime stands in while the status is missing or has
    // no positive start.
    long long start = status && status->start_time > 0 ? status->start_time : startTime;
    long long stoppedSecs = 0, since = 0;
    if (statusFile) {
        statusFile->restore(StatusFile::STOPPED_SECONDS, stoppedSecs);
        statusFile->restore(StatusFile::STOPPED_SINCE, since);
    }
    return WallClockWatch::usedSeconds(start, stoppedSecs, since, nowSec);
}

void StartdStep::setupWallClock() {
    if (wallClockArmed_ || !isPrimaryNode()) return;
    StepVars *v = stepVars();
    long long hard = v ? v->wallClockLimit : -1, soft = v ? v->wallClockSoftLimit : -1;
    // A rebuilt step has no job yet: its limits are the ones this node kept.
    if (rebuilt_ && statusFile) {
        long long h = -1, s = -1;
        if (statusFile->restore(StatusFile::WALL_CLOCK_HARD, h) == StatusFile::OK) hard = h;
        if (statusFile->restore(StatusFile::WALL_CLOCK_SOFT, s) == StatusFile::OK) soft = s;
    }
    // The -1 defaults above are not in force, so a step without limits arms nothing and
    // wallClockArmed_ stays false.
    if (!inForce(hard) && !inForce(soft)) return;
    const ZvCluster *c = ZvConfig::this_cluster;
    Sched_Type t = c ? c->schedulerType() : ZV_DEFAULT;
    if (!nodeTimesWallClock(t)) {
        dprintfc(D_STARTD,
                 "%s: The wall-clock limits of step %s are timed by the central manager under the %s "
                 "scheduler; no timer is armed here.\n",
                 __PRETTY_FUNCTION__, id().c_str(), schedulerName(t));
        return;
    }
    // Saved only past the scheduler check, so the file holds limits just for a step this node
    // times; a rebuild reads them back above.
    if (statusFile) {
        statusFile->save(StatusFile::WALL_CLOCK_HARD, hard);
        statusFile->save(StatusFile::WALL_CLOCK_SOFT, soft);
    }
    // A new step's clock starts now; a rebuilt one's counts from its start less its stops.
    long long used = rebuilt_ ? wallClockUsed(ZvClock::seconds()) : 0;
    long long since = 0;
    if (rebuilt_ && statusFile) statusFile->restore(StatusFile::STOPPED_SINCE, since);
    bool paused = since > 0;
    if (rebuilt_)
        dprintfc(D_ALWAYS, "%s: Step %s was rebuilt: %lld seconds of its wall-clock limits are used%s.\n",
                 __PRETTY_FUNCTION__, id().c_str(), used, paused ? ", and it is stopped" : "");
    WallClockWatch &w = WallClockWatch::node();
    // Set even if only one limit gets a timer, since pausing and resuming go by step and not by
    // limit.
    wallClockArmed_ = true;
    if (softFired_ & SOFT_WALL_CLOCK_FIRED)
        dprintfc(D_ALWAYS,
                 "%s: The soft wall-clock limit of step %s was reached before; it is not armed again.\n",
                 __PRETTY_FUNCTION__, id().c_str());
    else if (inForce(soft)) {
        dprintfc(D_REFCOUNT, "getting  ref count on step for waitForWallClock \n");
        // The watch takes what is left, in milliseconds: a limit of 3600 with 600 seconds used
        // arms 3000000. A step rebuilt while stopped is armed paused.
        w.arm(id(), WallClockWatch::SOFT, (soft - used) * 1000, paused);
    }
    if (inForce(hard)) {
        dprintfc(D_REFCOUNT, "getting  ref count on step for wait for wallclock limit\n");
        w.arm(id(), WallClockWatch::HARD, (hard - used) * 1000, paused);
    }
}

int StartdStep::ignoreWallClock() {
    if (!wallClockArmed_ || !isPrimaryNode()) return 0;
    WallClockWatch &w = WallClockWatch::node();
    int result = 0;
    StepVars *v = stepVars();
    // HARD comes last, so its figure is the one returned when both timers are armed. With a limit
    // of 3600 and 3000500 ms remaining, left is 3000 and the result 600.
    for (int kind : {WallClockWatch::SOFT, WallClockWatch::HARD}) {
        if (w.state(id(), kind) != WallClockWatch::ARMED) continue;
        long long limit = v ? (kind == WallClockWatch::SOFT ? v->wallClockSoftLimit : v->wallClockLimit) : 0;
        long long left = w.remainingMs(id(), kind) / 1000;
        long long usedSec = limit - left;
        result = usedSec < 0 ? 0 : (usedSec > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(usedSec));
    }
    w.pause(id());
    long long since = 0;
    // A stop already open keeps its first moment; overwriting it on a second pause would lose the
    // seconds stopped so far.
    if (statusFile && (statusFile->restore(StatusFile::STOPPED_SINCE, since) != StatusFile::OK || since <= 0))
        statusFile->save(StatusFile::STOPPED_SINCE, static_cast<long long>(ZvClock::seconds()));
    return result;
}

void StartdStep::monitorWallClock() {
    if (!wallClockArmed_ || !isPrimaryNode()) return;
    WallClockWatch::node().resume(id());
    long long since = 0, stoppedSecs = 0;
    if (!statusFile || statusFile->restore(StatusFile::STOPPED_SINCE, since) != StatusFile::OK || since <= 0)
        return;
    statusFile->restore(StatusFile::STOPPED_SECONDS, stoppedSecs);
    long long nowSec = ZvClock::seconds();
    // A clock set back during the stop adds nothing instead of a negative time.
    long long add = nowSec > since ? nowSec - since : 0;
    // Both in one write: a restart between them would count the stop twice or not at all.
    StatusFile::Hold batch(statusFile);
    statusFile->save(StatusFile::STOPPED_SECONDS, saturatingAdd(stoppedSecs > 0 ? stoppedSecs : 0, add));
    // Zero marks that no stop is open, which both this method and ignoreWallClock test for.
    statusFile->save(StatusFile::STOPPED_SINCE, 0LL);
    batch.release();
}

void StartdStep::adjustWallClock(long long inc_sec, int inc_hard, int inc_soft) {
    if (!isPrimaryNode()) return;
    dprintfc(D_FULLDEBUG, "Calling StartdStep::adjustWallClock: inc_sec=%lld, inc_hard=%d, inc_soft=%d.\n",
             inc_sec, inc_hard, inc_soft);
    StepVars *v = stepVars();
    WallClockWatch &w = WallClockWatch::node();
    // One row per limit, so that hard and soft go through the same steps; a null limit pointer,
    // when there are no StepVars, skips the row.
    struct Leg {
        int on;
        long long *limit;
        int kind;
        int entry;
        const char *label, *timer;
    } legs[] = {
        {inc_hard, v ? &v->wallClockLimit : nullptr, WallClockWatch::HARD, StatusFile::WALL_CLOCK_HARD,
         "Hard", "_hard_wall_clock_timer"},
        {inc_soft, v ? &v->wallClockSoftLimit : nullptr, WallClockWatch::SOFT, StatusFile::WALL_CLOCK_SOFT,
         "Soft", "_soft_wall_clock_timer"},
    };
    for (Leg &l : legs) {
        if (!l.on || !l.limit) continue;
        long long old = *l.limit;
        // Clamped, where the 32-bit conversion would wrap.
        *l.limit = old < 0 ? old : saturatingAdd(old, inc_sec);
        dprintfc(D_FULLDEBUG, "Current %s Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", l.label, old,
                 *l.limit);
        // Without an armed clock the file is left alone, as setupWallClock has not written this
        // step's limits there.
        if (statusFile && wallClockArmed_) statusFile->save(l.entry, *l.limit);
        int st = w.state(id(), l.kind);
        if (st == WallClockWatch::NONE) continue;
        // With under a second left the timer counts as expired and is not moved, though the limit
        // itself has already been changed above.
        if (st == WallClockWatch::EXPIRED || w.remainingMs(id(), l.kind) < 1000) {
            dprintfc(D_FULLDEBUG, "%s is already expired.\n", l.timer);
            continue;
        }
        w.adjust(id(), l.kind, inc_sec);
        dprintfc(D_FULLDEBUG, "%s prolonged by %lld sec.\n", l.timer, inc_sec);
    }
}
