// What a user, a group and a class record share: the stanza's limits and the counts the step
// queues keep against them. A negative limit is no limit.
#ifndef ZV_CM_LIMITREC_H
#define ZV_CM_LIMITREC_H

#include <vector>

#include "text/zvstring.h"

class cmStep;

class LimitRec {
public:
    explicit LimitRec(const string &name) : name_(name) {}
    virtual ~LimitRec() = default;
    const string &name() const { return name_; }

    // Re-reads the limits from the record's stanza (its type's "default" when it has none).
    virtual void readLimits() = 0;

    bool atMaxQueued() const { return max_queued >= 0 && queued_steps >= max_queued; }
    bool atMaxIdle() const { return max_idle >= 0 && queuedIdle() >= max_idle; }
    int queuedIdle() const { return queued_steps - queued_running; }

    int max_jobs = -1;  // steps running at once
    int max_queued = -1;
    int max_idle = -1;
    int max_total_tasks = -1;
    int priority = 0;

    int total_steps = 0;
    int queued_steps = 0;  // steps that count as queued (QUEUED_STEP)
    int queued_running = 0;
    int steps_running = 0;
    int cur_total_tasks = 0;  // initiators of running steps

    // Steps set aside at a limit, let in again best first.
    std::vector<cmStep *> not_queued;

protected:
    void readFrom(int stanza_type);
    string name_;
};

#endif
