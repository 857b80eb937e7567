// The daemon's state (available, draining, drained, flushing, flushed) from its reasons: the
// administrator's drain, flush and resume, the file-system watch's drain and the history backlog.

#include <mutex>

#include "JmDaemon.h"
#include "log/dprintf.h"
#include "model/job/Step.h"

int JmDaemon::activeSteps() {
    return stepCount(Step::STATE_PENDING) + stepCount(Step::STATE_STARTING) + stepCount(Step::STATE_RUNNING) +
           stepCount(Step::STATE_PREEMPT_PENDING) + stepCount(Step::STATE_RESUME_PENDING) +
           stepCount(Step::STATE_PREEMPTED) + stepCount(Step::STATE_VACATE_PENDING) +
           stepCount(Step::STATE_COMPLETE_PENDING) + stepCount(Step::STATE_REMOVE_PENDING) +
           stepCount(Step::STATE_REJECT_PENDING);
}

bool JmDaemon::refreshState() {
    int active = activeSteps();
    bool backlog;
    {
        std::lock_guard<std::mutex> g(backlog_m_);
        backlog = backlog_drained_;
    }
    int reason = admin_reason_.load();
    // 0 Avail, 1 Drained, 2 Draining, 3 Flushed, 4 Flushing.
    bool fs = fs_drained_.load();
    int state = reason == 2         ? (flushed_idle_ ? 3 : 4)
                : reason == 1 || fs ? (active ? 2 : 1)
                : backlog           ? 1
                                    : 0;
    return schedd_state_.exchange(state) != state;
}

bool JmDaemon::drainedForSpace() {
    if (admin_reason_.load() != 0) return false;
    if (fs_drained_.load()) return true;
    std::lock_guard<std::mutex> g(backlog_m_);
    return backlog_drained_;
}

void JmDaemon::reportState() {
    if (refreshState()) updateCentralManager();
}

void JmDaemon::drainCommand() {
    dprintfx(D_ALWAYS, 0, "%s: Got DRAIN command.\n", myName());
    // Taken whatever the state: a drain of a flushing daemon makes it draining or drained.
    admin_reason_ = 1;
    reportState();
}

void JmDaemon::flushCommand() {
    dprintfx(D_ALWAYS, 0, "%s: Got FLUSH command.\n", myName());
    // Flushed only when idle at the flush; a flushing daemon stays so until it is resumed.
    flushed_idle_ = activeSteps() == 0;
    admin_reason_ = 2;
    reportState();
}

void JmDaemon::resumeCommand() {
    dprintfx(D_ALWAYS, 0, "%s: Got RESUME command.\n", myName());
    admin_reason_ = 0;
    reportState();
}

void JmDaemon::fileSystemDrain(bool on) {
    dprintfx(D_ALWAYS, 0, "%s: Got %s command from the file-system watch.\n", myName(),
             on ? "DRAIN" : "RESUME");
    fs_drained_ = on;
    if (!on && admin_reason_.load() != 0)
        dprintfx(D_ALWAYS, 0, "%s: The administrator's %s holds.\n", myName(),
                 admin_reason_.load() == 2 ? "flush" : "drain");
    reportState();
}
