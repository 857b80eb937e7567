// Machines that rejected a step, each for the reject-defer interval: when it passes the machine
// may be tried for the step again, and an idle step asks for a cycle.
#ifndef ZV_CM_REJECTQUEUE_H
#define ZV_CM_REJECTQUEUE_H

#include "model/core/Context.h"
#include "thread/TimeDelayQueue.h"

class cmMachine;
class cmStep;

// One rejection: the step and the machine that rejected it. The step's list and this queue each
// hold a reference.
class RejectedStepMach : public Context {
public:
    RejectedStepMach(cmStep *s, cmMachine *m) : step(s), machine(m) {}
    cmStep *step;
    cmMachine *machine;
    long long expiry = 0;
};

class RejectQueue : public TimeDelayQueue {
public:
    RejectQueue();
    ~RejectQueue() override;
    void set_timestamp(Context *e) override;
    int get_timestamp(Context *e) override;
    int process(Context *e) override;
    // Under "Update Queues": files a rejection of s by m (on the step's list too).
    void reject(cmStep *s, cmMachine *m);
};

#endif
