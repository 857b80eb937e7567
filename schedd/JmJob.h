// The job queue daemon's job: the library's job with the daemon's own marks, which live in the
// staging flags (22022), an attribute only the job queue file carries.
#ifndef ZV_SCHEDD_JMJOB_H
#define ZV_SCHEDD_JMJOB_H

#include "model/job/Job.h"

class JmJob : public Job {
public:
    // Masks of the staging flags: cluster input and output files copied; the job is still
    // arriving (stored, but its submitter has not had the final answer); its history record is
    // being written (stored before the append, so that it is written once); the job is bound for
    // another cluster and stays here, never announced, until the next daemon has stored it; the
    // job was stored while its executables were synced beside it (a start finds them whole, at the
    // sizes its tasks name, or the arrival never ended).
    enum : long long {
        INPUT_COPIED = 0x2,
        OUTPUT_COPIED = 0x4,
        ARRIVING = 0x100,
        HISTORY_PENDING = 0x200,
        OUTBOUND = 0x400,
        FILES_BESIDE = 0x800
    };

    JmJob() = default;
    static Job *createJmJob() { return new JmJob(); }

    long long stagingFlags() const { return cluster_file_flags; }
    void stagingFlags(long long f) { cluster_file_flags = f; }
    // The cluster input files copied on this host as the owner, for a job that runs in its own
    // cluster: 0 (also with none), else -1 or -2 and the reason.
    int copyLocalClusterInputFiles(string &error);
    // Whether the owner wants mail about the job: some step asks for more than mail on error (or
    // none at all). A step without its variables asks for mail.
    bool jobNotification();

    bool outbound() const { return (cluster_file_flags & OUTBOUND) != 0; }
    bool arriving() const { return (cluster_file_flags & ARRIVING) != 0; }
    void arriving(bool on) {
        cluster_file_flags = on ? (cluster_file_flags | ARRIVING) : (cluster_file_flags & ~ARRIVING);
    }
};

#endif
