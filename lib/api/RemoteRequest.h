// A command's request for another cluster: sent as 135 to an outbound job queue daemon of this
// cluster for that cluster, which relays it; every answer comes back to the command's answer
// port, the last one marked final. The command waits at most MULTICLUSTER_ANSWER_TIMEOUT seconds.
#ifndef ZV_API_REMOTEREQUEST_H
#define ZV_API_REMOTEREQUEST_H

#include <string>

class CmdParms;
class ReturnData;

class RemoteRequest {
public:
    // The other cluster ZV_CLUSTER_LIST names; empty when it names this cluster or none.
    static std::string otherCluster();
    // Sends p for cluster (p's user is the caller, its relay part filled here: cmd is the command
    // the user ran, target the host it aims at, may be empty) and waits for the final answer.
    // 0 with the final answer (the caller's reference) in *final; -2 (this cluster cannot ask that
    // one), -1 (no daemon took it) or -3 (taken or sent, and no final answer in time: it may have
    // been carried out) with the reason in why.
    // The answers before the final one are appended to messages. limit: the caller's own bound on
    // the wait (seconds; 0: none), taken when it is below the setting's.
    static int run(CmdParms *p, int cmd, const std::string &cluster, const std::string &target,
                   ReturnData **final, std::string &messages, std::string &why, int limit = 0);
    // Seconds a command waits for the final answer (MULTICLUSTER_ANSWER_TIMEOUT, default 300).
    static int answerTimeout();
};

#endif
