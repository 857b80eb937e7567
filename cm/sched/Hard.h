// The backfill scheduler. Its cycle (placement, top dog, preemption) is not built yet: the
// negotiator refuses to start with it. What it has is its fit test of the what-if tracker.
#ifndef ZV_CM_SCHED_HARD_H
#define ZV_CM_SCHED_HARD_H

#include "PreemptResourcesTracker.h"
#include "Scheduler.h"

class Hard : public Scheduler {
public:
    explicit Hard(int bitmap_length = 32) : Scheduler(BACKFILL, bitmap_length) {}
    // Whether the step fits in the current virtual space with the requirement parts the caller
    // prepared added to what the space holds; false (with one trace line) at the first overbooked
    // limit. Changes no amount (only the machines' current run class is rebound).
    bool test_schedule_with_requirements(cmStep *s, PreemptResourcesTracker::_backfill_preempt_method method);

    // --- the cycle (the caller holds "serverpath" and "Update Queues") ---
    // Marks each waiting step (system-preempted, then the global wait queue) that a step further
    // on in that order may preempt: the collection then holds it to the cycle's end.
    void computeStepPreemptDependencies();
};

#endif
