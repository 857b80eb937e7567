// The step as this program decodes it.
#ifndef ZV_STARTER_STARTERSTEP_H
#define ZV_STARTER_STARTERSTEP_H

#include "model/job/JobStep.h"

class StarterStep : public JobStep {
public:
    StarterStep() = default;
    ~StarterStep() override = default;
    static Step *createStarterStep() { return new StarterStep(); }
};

#endif
