#include "ScheddJob.h"

#include <cstdlib>

#include "log/dprintf.h"
#include "model/job/Job.h"

ScheddJob::ScheddJob(Job *job) : job_(job), id_(job->id()) { job_->get_ref(nullptr); }

ScheddJob::~ScheddJob() { job_->rel_ref(nullptr); }

int ScheddJob::get_ref(const char *label) {
    int n = ++refs_;
    dprintfx(D_LOCKING, 0, "%s: Job %s, jobRef count incremented to %d.\n", label ? label : "ScheddJob",
             id_.c_str(), n);
    return n;
}

int ScheddJob::rel_ref(const char *label) {
    // The id is read while the reference is still held: once it is let go, the last holder may
    // delete the record at any moment.
    const bool logged = dprintf_flag_is_set(D_LOCKING);
    string id;
    if (logged) id = id_;
    int n = --refs_;
    if (n > 0) {
        if (logged)
            dprintfx(D_LOCKING, 0, "%s: Job %s, jobRef count decremented to %d.", label ? label : "ScheddJob",
                     id.c_str(), n);
        return n;
    }
    if (n < 0) {
        // Released more often than held: the record is gone already, and a second delete would
        // free what another holder may be using.
        dprintfx(D_ALWAYS, 0, "%s: Job %s, jobRef count decremented to %d: released more often than held.\n",
                 label ? label : "ScheddJob", id_.c_str(), n);
        abort();
    }
    dprintfx(D_ALWAYS, 0, "%s: Job %s, jobRef count decremented to %d. Job deleted.\n",
             label ? label : "ScheddJob", id_.c_str(), n);
    delete this;
    return 0;
}
