// Holds the locks of every step of a job, in the job's order, while the job is written to a peer:
// the steps' lists change under their locks as the steps move.
#ifndef ZV_SCHEDD_JOBSTEPSLOCK_H
#define ZV_SCHEDD_JOBSTEPSLOCK_H

#include <vector>

class Job;
class ScheddStep;

class JobStepsLock {
public:
    explicit JobStepsLock(Job *job);
    ~JobStepsLock();
    JobStepsLock(const JobStepsLock &) = delete;
    JobStepsLock &operator=(const JobStepsLock &) = delete;

private:
    std::vector<ScheddStep *> steps_;
};

#endif
