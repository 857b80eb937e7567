// A job as the job queue daemon m2 sends it to the negotiator, before its steps: what the
// negotiator's tests and benchmarks start each of their jobs from.
#ifndef ZV_TESTS_SUPPORT_SENTJOB_H
#define ZV_TESTS_SUPPORT_SENTJOB_H

#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "text/zvstring.h"

namespace zvtest {

inline Job *m2Job(int n, const string &owner) {
    Job *job = Job::allocate();
    job->job_no = n;
    job->schedd_host = "m2";
    job->submit_host = "m2";
    Credential *c = Credential::allocate();
    c->uname = owner;
    job->setCredential(c);
    return job;
}

}  // namespace zvtest

#endif
