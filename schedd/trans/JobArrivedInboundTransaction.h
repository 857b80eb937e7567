// 34: a submitted job, its executables and, from newer submitters, the user's job command file.
// The job is answered 1 once taken (registered; stored marked arriving unless a plain submission),
// and 1 again once its files are spooled and the job is stored whole; any refusal answers 0 and
// leaves nothing behind.
#ifndef ZV_SCHEDD_JOBARRIVEDINBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBARRIVEDINBOUNDTRANSACTION_H

#include <memory>
#include <vector>

#include "fwork/InboundTransAction.h"
#include "store/SpoolFile.h"

class Job;
class ScheddJob;

class JobArrivedInboundTransaction : public InboundTransAction {
public:
    // How the job comes: from its submitter (34); from a job queue daemon of this cluster, on its
    // way to another cluster (138); from another cluster's outbound daemon over TLS (137).
    enum Mode { SUBMIT = 0, FORWARD = 1, REMOTE = 2 };
    JobArrivedInboundTransaction(ZvStream &s, ZvMachine *m, Mode mode = SUBMIT)
        : InboundTransAction(s, m), mode_(mode) {}
    PeerPolicy peerPolicy() const override { return mode_ == SUBMIT ? PEER_ANY_USER : PEER_DAEMON; }
    int do_command() override;
    // Runs without the run lock: a submitter that uploads slowly holds up no other transaction
    // (the registry, the store and the numbers have locks of their own).
    void set_thread_control() override;

    // Why the job may not be taken as sent (null when it may), after it was made this daemon's:
    // owner, number, hosts, steps back to Idle.
    const char *admit(Job *job);
    // 138: the job keeps its identifier and submitting host, and gets a key of this daemon's.
    const char *admitForward(Job *job);
    // 137, before the job enters the registry: 0 go on, else the first acknowledgement (2 no
    // cluster record, 5 sender not accepted, 6 drained, 7 held already from that cluster).
    int remoteChecks(Job *job, string &why);
    const char *admitRemote(Job *job);
    // 137, once the files are in (and a job taken locally by its outbound daemon): the owner
    // mapped and checked against the stanza of the cluster the job comes from; null, or the
    // refusal.
    static string *mapOwner(Job *job);

    // Clean-up of a job that was stored (or, stored false, only registered): spool, store, registry.
    static void dropStored(ScheddJob *record, bool stored = true);

protected:
    Mode mode_;
    bool stored_ = true;  // the job has a record in the store
    // A plain submission's executables are named, then synced on another thread while the job is
    // stored: the job's answer waits for both.
    bool sync_beside_ = false;
    // The errno of the spool write or store that failed the arrival (0: none).
    int spool_errno_ = 0;
    // The answer to a submission that failed: the no-space answer when the spool was full.
    int failedAnswer() const;
    std::vector<std::unique_ptr<SpoolFile>> unsynced_;
    std::vector<long long> received_bytes_;  // each executable's

private:
    bool answer(int v);
    bool receiveExecutables(Job *job);
    // Each task's executable size set to the bytes received for its executable.
    void noteReceivedSizes(Job *job);
    // The other cluster this job is bound for, when it is one (SUBMIT, FORWARD).
    bool boundElsewhere(Job *job) const;
    // The cluster of the TLS peer (REMOTE).
    string peerCluster() const;
};

class ForwardRemoteJobInboundTransaction : public JobArrivedInboundTransaction {
public:
    ForwardRemoteJobInboundTransaction(ZvStream &s, ZvMachine *m)
        : JobArrivedInboundTransaction(s, m, FORWARD) {}
};

class RemoteJobInboundTransaction : public JobArrivedInboundTransaction {
public:
    RemoteJobInboundTransaction(ZvStream &s, ZvMachine *m) : JobArrivedInboundTransaction(s, m, REMOTE) {}
};

#endif
