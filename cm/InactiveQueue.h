// Jobs none of whose steps is active, by the time they became so plus the remove-completed
// interval: then their steps are terminated, and the job goes with its last step.
#ifndef ZV_CM_INACTIVEQUEUE_H
#define ZV_CM_INACTIVEQUEUE_H

#include "thread/TimeDelayQueue.h"

class InactiveQueue : public TimeDelayQueue {
public:
    InactiveQueue();
    void set_timestamp(Context *e) override;
    int get_timestamp(Context *e) override;
    int process(Context *e) override;
};

#endif
