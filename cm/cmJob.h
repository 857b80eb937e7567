// The negotiator's job: its steps' counts; a job none of whose steps is active waits in the
// inactive queue until it is removed.
//
// Its steps live by their references: the job's list releases them, each entered step holds its
// job, and the termination of the job's last step empties the list, which ends that cycle.
#ifndef ZV_CM_CMJOB_H
#define ZV_CM_CMJOB_H

#include <mutex>

#include "model/job/Job.h"

class cmJob : public Job {
public:
    cmJob() { steps->releaseSteps(); }
    // One more step held and active; a job gone inactive is live again.
    void job_new();
    // One active step fewer; at none the job goes on the inactive queue. Answers the count left.
    // The caller holds "Update Queues".
    int job_completed();
    // One step fewer held; the last one takes the job out of the job tree. The caller holds
    // "Update Queues"; the job may be gone on return.
    void job_terminated();

    int active_steps = 0;
    int known_steps = 0;        // steps in the negotiator's trees
    bool inactive = false;      // on the inactive queue
    bool received_new = false;  // not in the job tree when it arrived
    int inactive_stamp = 0;     // when it leaves the inactive queue

private:
    // The counts have a lock of their own: a step's end changes them under the step's lock, while
    // an answer being encoded holds the job's lock and waits for that step's.
    std::mutex counts_m_;
    void lockJob(const char *who);
    void unlockJob(const char *who);
};

#endif
