// Steps that hold some of their machines but fewer than their minimum, by the end of their hold:
// when it comes the step gives its machines back and waits idle again.
#ifndef ZV_CM_ASSIGNEDQUEUE_H
#define ZV_CM_ASSIGNEDQUEUE_H

#include "thread/TimeDelayQueue.h"

class cmStep;

class AssignedQueue : public TimeDelayQueue {
public:
    AssignedQueue();
    void set_timestamp(Context *e) override;
    int get_timestamp(Context *e) override;
    int process(Context *e) override;
};

#endif
