// The step as this program decodes it: the job the starter sends back at 5.4 (transaction 88) is
// taken without the content check.
#ifndef ZV_STARTER_STARTERSTEP_H
#define ZV_STARTER_STARTERSTEP_H

#include "model/job/Step.h"

class StarterStep : public Step {
public:
    StarterStep() = default;
    ~StarterStep() override = default;
    static Step *createStarterStep() { return new StarterStep(); }
};

#endif
