// 58 from the cluster that ran a job of another cluster: the job object, then its cluster output
// files read by the user proxy as the user the job ran as, to the daemon the job came from (over
// TLS). After the attempt, whatever its outcome, the job ends here (history once, queue entry gone)
// and its owner is mailed what happened.
#ifndef ZV_SCHEDD_COPYOUTPUTFILESOUTBOUNDTX_H
#define ZV_SCHEDD_COPYOUTPUTFILESOUTBOUNDTX_H

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class ScheddJob;

class CopyOutputFilesOutboundTx : public OutboundTransAction {
public:
    // Takes a reference on the record.
    CopyOutputFilesOutboundTx(ScheddJob *record, const string &cluster, const string &target);
    ~CopyOutputFilesOutboundTx() override;

    int do_command() override;
    int reInit(int attempts) override;
    // The copy runs without the run lock: the proxy's helpers need it meanwhile.
    void set_thread_control() override;
    // The spool, the staged files and the job's registry and queue entries go; once.
    void cleanupJob(bool copied);

    const string &jobId() const { return job_id_; }

private:
    // The exchange itself; every read in it skips to its record first.
    int exchange();
    void mailOwner(const string &text);

    int tries_ = 0;
    int try_limit_ = 5;
    ScheddJob *record_;
    string job_id_;
    string cluster_;
    string target_;
    string message_;
    bool cleaned_ = false;
};

#endif
