// The checkpoint time limits of the node's steps: while a checkpoint runs, the step's job is in the
// hard-limit queue (and in the soft-limit queue when its soft limit is the smaller) until the
// checkpoint ends; a limit whose time comes first tells the step's starter. Only the node of the
// step's master task times them. The interval queue orders a step's periodic checkpoint from its
// starter when its time comes; nothing schedules periodic checkpoints on this system, so it stays
// empty unless a step is put in by hand.
#ifndef ZV_STARTD_STEP_CKPTQUEUES_H
#define ZV_STARTD_STEP_CKPTQUEUES_H

#include "thread/TimeDelayQueue.h"

class CkptLimitQueue : public TimeDelayQueue {
public:
    // hard: the hard-limit queue (limit kind 4), else the soft one (kind 5).
    explicit CkptLimitQueue(bool hard);
    ~CkptLimitQueue() override;
    int get_timestamp(Context *e) override;
    int process(Context *e) override;

private:
    bool hard_;
};

// Keyed by the step's ckptIntervalTime. The entry holds a reference on the step's job, taken by
// whoever queued it and released by whoever takes it out.
class CkptIntervalQueue : public TimeDelayQueue {
public:
    CkptIntervalQueue();
    ~CkptIntervalQueue() override;
    int get_timestamp(Context *e) override;
    int process(Context *e) override;
};

#endif
