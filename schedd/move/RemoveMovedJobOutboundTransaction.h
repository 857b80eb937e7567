// 144 to the job queue daemon that holds a moved job: how the move ended (0 the target cluster
// has the job, other: it failed). The outcome is in the ledger before the order is queued; the
// order is tried until acknowledged (the queue's back-off, capped at a minute) and leaves the
// ledger only then, so a restart sends it again.
#ifndef ZV_SCHEDD_REMOVEMOVEDJOBOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_REMOVEMOVEDJOBOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class RemoveMovedJobOutboundTransaction : public OutboundTransAction {
public:
    RemoveMovedJobOutboundTransaction(const string &job_id, int rc);
    int do_command() override;
    int reInit(int attempts) override;

    const string &jobId() const { return job_id_; }
    int returnCode() const { return rc_; }
    int tries() const { return tries_; }

private:
    string job_id_;
    int rc_;
    int tries_ = 0;
};

#endif
