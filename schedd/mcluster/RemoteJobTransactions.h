// A job bound for another cluster, leg by leg. The daemon that holds it stores it marked
// outbound (never announced) and sends it on: to an outbound daemon of this cluster (138), or,
// being one, to the other cluster's inbound daemons over TLS (137). Only when the next daemon
// has stored it is the job settled here (its copy dropped); a restart sends it again, and a
// receiver that holds it already says so (7), so it runs once.
#ifndef ZV_SCHEDD_REMOTEJOBTRANSACTIONS_H
#define ZV_SCHEDD_REMOTEJOBTRANSACTIONS_H

#include <string>
#include <vector>

#include "ClusterOutboundTransaction.h"
#include "text/zvstring.h"

class Job;
class ZvStream;
class ScheddJob;

class RemoteJobOutboundTransaction : public ClusterOutboundTransaction {
public:
    RemoteJobOutboundTransaction(int number, ScheddJob *record, const string &cluster, Leg leg);
    ~RemoteJobOutboundTransaction() override;
    void set_thread_control() override;

    // The job leaves this daemon: its spool files, its stored record and its registry entry.
    // rc 0: delivered; -1 given up (the submitter was told).
    void cleanupJob(int rc);
    // Sent again later (a restart, or a refusal the next daemon may lift): nothing to do here,
    // the stored job stays marked outbound.
    void reQueueTx();

protected:
    void noTargetLeft() override;
    // The job, its executables from the spool (one file per entry, in order) and its job
    // command file; first and second the answers read (-1 none). False when the exchange broke.
    // staging: the job's cluster input files follow the second answer.
    bool sendJob(int &first, int &second, bool staging = false);
    bool sendExecutablesFromSpool(std::vector<std::string> &paths, std::string &jcf);
    // One answer; skip_before moves to its record first (after a proxy's exchange), skip_after
    // past it.
    bool readAck(int &v, bool skip_before = false, bool skip_after = true);

    ScheddJob *record_;
    string job_id_;
};

// 137: to an inbound daemon of the other cluster; three answers.
class SubmitRemoteJobOutboundTransaction : public RemoteJobOutboundTransaction {
public:
    SubmitRemoteJobOutboundTransaction(ScheddJob *record, const string &cluster);
    int do_command() override;

protected:
    int onOwnMachine() override;
};

// 138: to an outbound daemon of this cluster; two answers, as a submission.
class ForwardRemoteJobOutboundTransaction : public RemoteJobOutboundTransaction {
public:
    ForwardRemoteJobOutboundTransaction(ScheddJob *record, const string &cluster);
    int do_command() override;
};

namespace clusterfiles {
// The job's cluster input files through a user proxy of its owner over conn: sent (read from
// their local paths) or received (written to their remote paths). The proxy's result: 0, -1 a
// file failed (the streams in step; receiving, also a file this side could not write), -2 the
// dialogue failed, -3 (sending) a file of this side could not be read, as why tells, and the
// other cluster was told so (the streams in step); (receiving) the sender said one of its files
// does not come, and tells the submitter itself (the streams in step).
int stage(Job *job, ZvStream *conn, bool send, string &why);
// The user proxy's program path, beside the job queue daemon's.
string proxyProgram();
}  // namespace clusterfiles

// The job's id at its origin (the one its submitter was told).
string originId(Job *job);
// Sends a stored outbound job on its next leg.
void sendRemoteJob(ScheddJob *record);
// The job arrived from another cluster and is stored: it is announced and its submitter told.
void processRemoteJob(ScheddJob *record);
// A moved job's steps get back the flags they had before the move hold (in memory; the caller
// stores the job).
void restoreMovedFlags(Job *job);
// After a restart: every stored outbound job is sent again.
void resendOutboundJobs();

#endif
