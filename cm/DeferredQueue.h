// Deferred steps, by their start date: when it comes, a step leaves the deferred state and is filed
// idle again, and a cycle is asked for.
#ifndef ZV_CM_DEFERREDQUEUE_H
#define ZV_CM_DEFERREDQUEUE_H

#include "thread/TimeDelayQueue.h"

class DeferredQueue : public TimeDelayQueue {
public:
    DeferredQueue();
    int get_timestamp(Context *e) override;
    int process(Context *e) override;
};

#endif
