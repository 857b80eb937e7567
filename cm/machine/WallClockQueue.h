// The wall-clock queues: running steps by the end time of their hard (or soft) wall-clock limit.
// When it comes, the execute-node daemon of the step's first machine is told (90); the step stays
// in its step queues until its reports move it. Each queued step carries a reference of the queue;
// termination takes a step out of both queues.
#ifndef ZV_CM_WALLCLOCKQUEUE_H
#define ZV_CM_WALLCLOCKQUEUE_H

#include "thread/TimeDelayQueue.h"

class cmStep;

class WallClockQueue : public TimeDelayQueue {
public:
    enum Kind { HARD = 2, SOFT = 3 };
    explicit WallClockQueue(Kind kind);
    ~WallClockQueue() override;
    int get_timestamp(Context *e) override;
    int process(Context *e) override;
    // Under "Update Queues": put in (with a reference) unless queued; take out (its reference
    // released). True when it changed.
    bool file(cmStep *s);
    bool forget(cmStep *s);

private:
    Kind kind_;
};

#endif
