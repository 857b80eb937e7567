// The scheduler and preemption support types a daemon started with stay in force across re-reads:
// a daemon builds its scheduling once per process, and its peers compare the types it answers with
// their own. A re-read that names others is told once and waits for the daemon's restart.
#ifndef ZV_FWORK_STARTEDSCHEDULERTYPES_H
#define ZV_FWORK_STARTEDSCHEDULERTYPES_H

#include <atomic>

class StartedSchedulerTypes {
public:
    // The first call notes the types in force; every later one (after a re-read, under the
    // configuration lock held exclusively) puts them back where the re-read named others, and says
    // so. daemon names the daemon in that line ("the negotiator", "Zelva_schedd").
    // restarts: whether the daemon itself must restart to take the new types up; a daemon whose
    // node takes them up without it (a node's master) says so instead.
    void keep(const char *daemon, bool restarts = true);

    int scheduler() const { return scheduler_; }
    int preemption() const { return preemption_; }
    // What the configuration named at the last call (-1 before the first).
    int configuredScheduler() const { return configured_scheduler_; }
    int configuredPreemption() const { return configured_preemption_; }
    // Whether the configuration names types other than those in force.
    bool pending() const {
        return configured_scheduler_ >= 0 &&
               (configured_scheduler_ != scheduler_ || configured_preemption_ != preemption_);
    }

private:
    int scheduler_ = -1;
    int preemption_ = -1;
    std::atomic<int> configured_scheduler_{-1};
    std::atomic<int> configured_preemption_{-1};
};

#endif
