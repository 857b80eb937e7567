// The checkpoint time limits of the node's steps: while a checkpoint runs, the step's job is in the
// hard-limit queue (and in the soft-limit queue when its soft limit is the smaller) until the
// checkpoint ends; a limit whose time comes first tells the step's starter. Only the node of the
// step's master task times them.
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

#endif
