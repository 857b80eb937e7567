// The record of one class within one user or group: the steps of that user or group and class
// that count as queued, and those set aside. A user's record orders its steps by the user's own
// order, a group's by the system order.
#ifndef ZV_CM_AUXCLASSREC_H
#define ZV_CM_AUXCLASSREC_H

#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class ClassRec;
class cmStep;

// An ordered queue of steps. A step's place is taken from its keys when it enters: keys that
// change while it stands here (a swap, a favour, a new priority) move it only when it is filed
// again, and it is always found and removed by itself.
class StepQueue {
public:
    enum Order { USER_ORDER, SYSTEM_ORDER };
    explicit StepQueue(Order o) : order_(o) {}

    bool insert(cmStep *s);  // false when it stands here already
    bool erase(cmStep *s);   // false when it does not
    bool contains(const cmStep *s) const { return where_.count(const_cast<cmStep *>(s)) != 0; }
    size_t size() const { return where_.size(); }
    bool empty() const { return where_.empty(); }
    cmStep *first() const { return set_.empty() ? nullptr : set_.begin()->step; }
    // The neighbours of a step that stands here; null at either end.
    cmStep *before(const cmStep *s) const;
    cmStep *after(const cmStep *s) const;
    std::vector<cmStep *> steps() const;
    // Calls f on each step in order until f answers true; answers that step (null when none).
    template <class F>
    cmStep *find_if(F f) const {
        for (const Entry &e : set_)
            if (f(e.step)) return e.step;
        return nullptr;
    }

private:
    struct Key {
        long long k[5];
    };
    struct Entry {
        Key key;
        cmStep *step;
    };
    struct Less {
        bool operator()(const Entry &a, const Entry &b) const;
    };
    Key keyOf(cmStep *s) const;
    Order order_;
    std::set<Entry, Less> set_;
    std::unordered_map<cmStep *, std::set<Entry, Less>::iterator> where_;
};

class AuxClassRec {
public:
    AuxClassRec(ClassRec *c, StepQueue::Order o) : class_rec(c), queue(o), not_queued(o), at_max(o) {}

    ClassRec *class_rec;
    StepQueue queue;       // counted as queued (QUEUED_STEP)
    StepQueue not_queued;  // set aside
    // The steps of not_queued that were set aside at a limit, in the same order: the let-in
    // looks only at these.
    StepQueue at_max;
};

#endif
