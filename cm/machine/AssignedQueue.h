// Idle steps holding some of their machines while they wait for the rest: when the hold interval
// passes, a step gives its machines back and is filed idle again, and a cycle is asked for.
#ifndef ZV_CM_ASSIGNEDQUEUE_H
#define ZV_CM_ASSIGNEDQUEUE_H

#include "thread/TimeDelayQueue.h"

class AssignedQueue : public TimeDelayQueue {
public:
    AssignedQueue();
    ~AssignedQueue() override;
    void set_timestamp(Context *e) override;
    int get_timestamp(Context *e) override;
    int process(Context *e) override;
};

#endif
