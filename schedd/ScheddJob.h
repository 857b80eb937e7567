// A job in the daemon's registry: the job, its reference count and its lock. The registry holds
// one reference; every lookup hands one more to the caller.
#ifndef ZV_SCHEDD_SCHEDDJOB_H
#define ZV_SCHEDD_SCHEDDJOB_H

#include <atomic>
#include <mutex>

#include "text/zvstring.h"

class Job;

class ScheddJob {
public:
    explicit ScheddJob(Job *job);  // takes a reference on the job
    ScheddJob(const ScheddJob &) = delete;
    ScheddJob &operator=(const ScheddJob &) = delete;

    Job *job() const { return job_; }
    const string &id() const { return id_; }
    int get_ref(const char *label);
    // Deletes the record at 0; answers the count left.
    int rel_ref(const char *label);
    int display_ref() const { return refs_.load(); }
    // Held while the job ends, so that it ends once.
    std::mutex &lock() { return lock_; }
    // Set once the job has been given to its end (history, store removal, registry removal).
    std::atomic<bool> ending{false};
    // Set while the job arrives from its submitter (until the final answer): neither listed to
    // the central manager or a query, nor started.
    std::atomic<bool> arriving{false};
    // Set by the complete-job command, once: a second one is refused.
    std::atomic<bool> completing{false};
    // This run stored the job's history mark and has not yet appended its record: its end needs no
    // look in the history for a record a stop may have left.
    std::atomic<bool> historyUnwritten{false};
    // Its cluster output files are on their way home (58 queued), and that attempt is over.
    std::atomic<bool> outputCopying{false};
    std::atomic<bool> outputDone{false};
    // The session host of the interactive job is not a configured machine, and this was logged.
    std::atomic<bool> sessionUnknownLogged{false};

private:
    ~ScheddJob();
    Job *job_;
    string id_;
    std::atomic<int> refs_{0};
    std::mutex lock_;
};

#endif
