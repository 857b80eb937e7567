// The negotiator's job: its steps' counts; a job none of whose steps is active waits in the
// inactive queue until it is removed.
//
// Its steps live by their references: the job's list releases them, each entered step holds its
// job, and the termination of the job's last step empties the list, which ends that cycle.
#ifndef ZV_CM_CMJOB_H
#define ZV_CM_CMJOB_H

#include "model/job/Job.h"

class cmJob : public Job {
public:
    cmJob() { steps->releaseSteps(); }
    int active_steps = 0;
    int known_steps = 0;  // steps in the negotiator's trees
    bool inactive = false;
    bool received_new = false;
    int inactive_stamp = 0;  // when it leaves the inactive queue  // not in the job tree when it arrived
};

#endif
