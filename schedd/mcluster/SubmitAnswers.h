// The answers to a command that waits on its answer port (136). A job queue daemon that passes a
// job on keeps where its command waits (the submitting host, its answer port, the owner) until
// the final answer or for 15 minutes; the answers from the other cluster come back to it over
// TLS and are passed on only there.
#ifndef ZV_SCHEDD_SUBMITANSWERS_H
#define ZV_SCHEDD_SUBMITANSWERS_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class Job;
class ReturnData;

// 136 to a command: the answer record, then the command's ack.
class RemoteReturnDataOutboundTransaction : public OutboundTransAction {
public:
    explicit RemoteReturnDataOutboundTransaction(ReturnData *r);  // takes a reference
    ~RemoteReturnDataOutboundTransaction() override;
    int do_command() override;
    // Named by the kind that wrote the records the answer carries.
    unsigned int routeFlag() override;
    int reInit(int attempts) override { return attempts <= 3 ? 1 : 0; }

private:
    ReturnData *answer_;
};

// 136 to the job queue daemon of another cluster a job came from (over TLS).
class RemoteReturnOutboundTransaction : public OutboundTransAction {
public:
    explicit RemoteReturnOutboundTransaction(ReturnData *r);  // takes a reference
    ~RemoteReturnOutboundTransaction() override;
    int do_command() override;
    // Named by the kind that wrote the records the answer carries.
    unsigned int routeFlag() override;
    int reInit(int attempts) override { return attempts <= 5 ? 1 : 0; }

private:
    ReturnData *answer_;
};

// 136 received: an answer for a command of this cluster, from another cluster over TLS or from a
// job queue daemon of this cluster.
class RemoteReturnInboundTransaction : public InboundTransAction {
public:
    RemoteReturnInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

class AnswerRelay {
public:
    static AnswerRelay &the();
    // The command of job_id waits on host:port, run by owner; the job went to cluster (empty:
    // not yet to another cluster). With a token, the answers reach the command under it.
    void keep(const string &job_id, const string &host, int port, const string &owner,
              const string &cluster = string(), const string &token = string());
    // Passes an answer for the job named in its text2 on to the origin kept; false when none is
    // kept, or the answer comes from another cluster than the job went to (dropped, logged). A
    // final answer ends the keeping.
    bool forward(ReturnData *r, const string &from_cluster = string());
    // Whether an origin is kept for the job.
    bool holds(const string &job_id);

    static constexpr int KEEP_SECONDS = 900;

private:
    struct Origin {
        string host, owner, cluster, token;
        int port = 0;
        std::chrono::steady_clock::time_point until;
    };
    void expire();
    std::mutex m_;
    std::map<std::string, Origin> origins_;
};

// An answer about a job to its submitting command: data_type ReturnData::MESSAGE or FINAL, cmd the
// request number (34, 137, 138), code 0 success, -1 error, -2 no target reachable, -4 none found.
// A job from another cluster is answered through the daemon it came from; a job of this cluster
// straight to its command's answer port (none: nothing is sent). Never blocks on the peer.
void sendSubmitReturnData(Job *job, int data_type, int cmd, int code, const string &text);
// The job's command is answered by this daemon from now on (keeps the origin in the relay).
void keepSubmitOrigin(Job *job);

#endif
