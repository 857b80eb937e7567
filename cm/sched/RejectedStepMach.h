// One refusal of a step by a machine: it keeps the machine off the step's placements until its
// expiry. It stands in the reject queue and in the step's list of rejected machines at once, and
// holds a reference on the step.
#ifndef ZV_CM_REJECTEDSTEPMACH_H
#define ZV_CM_REJECTEDSTEPMACH_H

#include "model/core/Context.h"

class cmMachine;
class cmStep;

class RejectedStepMach : public Context {
public:
    RejectedStepMach(cmStep *step, cmMachine *machine);
    ~RejectedStepMach() override;

    cmStep *step;
    cmMachine *machine;
    int expiry = 0;
    string reason;  // the machine's own words, when its job queue daemon sent them
};

#endif
