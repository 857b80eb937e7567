// Answers to requests relayed from another cluster: a return record goes back to the issuing
// cluster's job queue daemon, which hands it to the command waiting on its port. The final result
// of a relayed request never travels on the connection that carried the request.
#ifndef ZV_SCHEDD_REMOTERETURN_H
#define ZV_SCHEDD_REMOTERETURN_H

#include <functional>

#include "text/zvstring.h"

class RemoteCmdParms;
class ReturnData;

class RemoteReturn {
public:
    // Delivers a record to the job queue daemon schedd of cluster; the sink takes its own reference.
    using Sink = std::function<void(ReturnData *, const string &cluster, const string &schedd)>;

    // Sends rd, addressed already (desthostname, socketport); the caller keeps its reference.
    static void sendReturnData(ReturnData *rd, const string &cluster, const string &schedd);
    // A code and a text for the command waiting at rp's origin: return_type, the data type (the
    // record's flags: 1 the final answer), the command, the code and the text.
    static void sendCmdReturnData(RemoteCmdParms *rp, int return_type, int data_type, int cmd, int rc,
                                  const string &text);
    // The name under which the issuing daemon keeps where a relayed request's command waits; the
    // answers carry it.
    static string relayKey(const RemoteCmdParms *rp);
    static string relayKey(const string &host, int port, const string &token = string());
    // Sends rd to the command that issued the relayed request rp, named by its key.
    static void sendRelayedReturnData(ReturnData *rd, const RemoteCmdParms *rp);
    // Whether a command's token is one it could have chosen (hexadecimal, of a bounded length).
    static bool tokenLooksRight(const string &token);
    // Where records go; null puts the daemon's own delivery back.
    static void setSink(Sink s);
};

#endif
