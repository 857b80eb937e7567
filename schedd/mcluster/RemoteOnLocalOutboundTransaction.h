// 137 that is never sent: the other cluster's next inbound daemon is this daemon itself, so the
// job is taken in here as an inbound daemon takes a job from another cluster. It runs once, on
// the local queue: the owner mapped, the job made this daemon's own (its id named by the key its
// spool files and stored record already have), its input files copied as the owner, then stored
// as a job of this cluster in one write over its outbound record, and only then announced and
// its command told "submitted". Any failure before that write tells the command why and drops
// the job; a stop before it finds the job still outbound, and the restart takes it again.
#ifndef ZV_SCHEDD_REMOTEONLOCALOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_REMOTEONLOCALOUTBOUNDTRANSACTION_H

#include "RemoteJobTransactions.h"

class RemoteOnLocalOutboundTransaction : public RemoteJobOutboundTransaction {
public:
    RemoteOnLocalOutboundTransaction(ScheddJob *record, const string &cluster);
    int do_command() override;
    // Never tried again: every outcome is settled by the one run.
    int reInit(int) override { return 0; }

private:
    // Tells the command (final, code -1) and drops the job.
    void fail(Job *job, const string &text);
};

#endif
