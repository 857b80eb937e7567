// Machine maps made during one cycle, kept for the later steps of that cycle whose maps would be
// made from the same inputs: a cycle that starts hundreds of like steps evaluates their
// requirements over the machines once instead of once per step. Kept only while the cycle holds
// "serverpath" (no machine report can land meanwhile) and dropped as soon as the maps' machine
// inputs may differ: another domain change time, machine count, map length or machine list, or a
// change of the machines' levels (forget).
#ifndef ZV_CM_SCHED_SHAREDMAPS_H
#define ZV_CM_SCHED_SHAREDMAPS_H

#include <vector>

#include "text/zvstring.h"
#include "util/BitArray.h"

class ClassRec;

class SharedMaps {
public:
    // What of the step a map is made from, once the step's own limits allow a map at all.
    struct Key {
        string requirements;
        const ClassRec *class_rec = nullptr;
        int state = 0;
        bool interactive = false;
        std::vector<int> initiators;  // per node, in list order
        bool operator==(const Key &o) const {
            return class_rec == o.class_rec && state == o.state && interactive == o.interactive &&
                   initiators == o.initiators && requirements == o.requirements;
        }
    };
    // The machines' side the maps were made against.
    struct Stamp {
        long long domain_changed = 0;
        int machine_count = 0;
        int listed = 0;
        int bits = 0;
        bool operator==(const Stamp &o) const {
            return domain_changed == o.domain_changed && machine_count == o.machine_count &&
                   listed == o.listed && bits == o.bits;
        }
    };
    struct Map {
        Key key;
        Stamp stamp;
        std::vector<BitVector> vectors;  // per node
        std::vector<int> max_tasks;      // per machine index
        bool incomplete = false;         // some machine left the requirements undecided
    };

    // Between open and close the maps made are kept; outside, nothing is.
    void open() {
        open_ = true;
        maps_.clear();
    }
    void close() {
        open_ = false;
        maps_.clear();
    }
    bool isOpen() const { return open_; }
    // The machines' levels or other map inputs changed: no kept map holds any more.
    void forget() { maps_.clear(); }

    const Map *find(const Key &k, const Stamp &now) const;
    void keep(Map m);

private:
    // Distinct inputs within one cycle are few; past this many no more are kept.
    enum { kMaxMaps = 32 };
    bool open_ = false;
    std::vector<Map> maps_;
};

#endif
