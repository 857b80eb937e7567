// The record of one class on one machine: the initiators the machine's run policy gives the class,
// those the negotiator counts in use, and the hold-and-defer scan marks.
#ifndef ZV_CM_RUNCLASSREC_H
#define ZV_CM_RUNCLASSREC_H

#include "model/machine/ResourceAmount.h"

class ClassRec;

class RunClassRec {
public:
    enum Flag : unsigned int { SCAN_NEEDED = 0x2 };
    explicit RunClassRec(ClassRec *c) : class_rec(c) {}

    ClassRec *class_rec;
    int max_count = 0;   // initiators configured for the class on the machine
    int free_count = 0;  // max_count less the starters of the class in use, not below 0
    int use_count = 0;
    int top_dog_limit = 0x7fffffff;
    ResourceAmount<int> count;  // initiators of the class in use, as counted here
    unsigned int flags = 0;
    double run_stamp = 0;  // last scan of the class here, microseconds since the negotiator started
    int defer_stamp = 0;
};

#endif
