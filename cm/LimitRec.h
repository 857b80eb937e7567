// What a user, a group and a class record share: the stanza's limits and the counts the step
// queues keep against them. A negative limit is no limit.
#ifndef ZV_CM_LIMITREC_H
#define ZV_CM_LIMITREC_H

#include <map>
#include <string>

#include "model/machine/ResourceAmount.h"
#include "text/zvstring.h"

class AuxClassRec;
class ClassRec;

class LimitRec {
public:
    explicit LimitRec(const string &name) : name_(name) {}
    virtual ~LimitRec();
    const string &name() const { return name_; }

    // Re-reads the limits from the record's stanza (its type's "default" when it has none).
    virtual void readLimits() = 0;

    bool atMaxQueued() const { return max_queued >= 0 && queued_steps >= max_queued; }
    bool atMaxIdle() const { return max_idle >= 0 && queuedIdle() >= max_idle; }
    // Counted steps that wait: neither preempted nor running (pending and starting ones wait).
    int queuedIdle() const {
        return queued_steps - (sys_preempted_steps_queued + user_preempted_steps_queued) - queued_running;
    }
    bool atLimit() const { return atMaxQueued() || atMaxIdle(); }

    // The record's flag for "a step was set aside at this record's limit": 2 for a user, 1 for a
    // group; none for a class, whose limits admission does not test.
    virtual unsigned int atMaxFlag() const { return 0; }
    bool flaggedAtMax() const { return atMaxFlag() != 0 && (limit_flags & atMaxFlag()) != 0; }

    // The record of class c within this user or group, made on first use. A user's orders its
    // steps by the user's order, a group's by the system order.
    AuxClassRec *classRec(ClassRec *c);

    int max_jobs = -1;  // steps running at once
    int max_queued = -1;
    int max_idle = -1;
    int max_total_tasks = -1;
    int priority = 0;

    int total_steps = 0;
    int queued_steps = 0;  // steps that count as queued (QUEUED_STEP)
    int queued_running = 0;
    // Counted use, read across the planners' virtual spaces (the real value is what runs now;
    // hold-and-defer reads only that).
    ResourceAmount<int> steps_running;
    ResourceAmount<int> cur_total_tasks;  // initiators of running steps
    int sys_preempted_steps_queued = 0;
    int user_preempted_steps_queued = 0;
    int max_reservations = -1;
    int max_reservation_duration = -1;
    int cur_total_reservations = 0;
    unsigned int limit_flags = 0;

    // The per-class records, by class name (under "Update Queues"; never removed).
    std::map<std::string, AuxClassRec *> class_recs;

protected:
    virtual bool userOrder() const { return false; }
    void readFrom(int stanza_type);
    string name_;
};

#endif
