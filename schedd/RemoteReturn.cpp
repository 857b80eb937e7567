/*
 * Addresses return records and sends them toward the command that waits for them. A code and a
 * text become a record, the record takes its address and key from the relayed request, and the
 * last step picks one way out: the sink if one is set, this daemon's own relay when the target is
 * its own cluster, else a transaction queued to the other cluster's daemon. The sink is shared
 * between threads, so it is set and copied under its lock.
 */
#include "RemoteReturn.h"

#include <cctype>
#include <mutex>

#include "ScheddSslService.h"
#include "SubmitAnswers.h"
#include "config/ConfigHold.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "log/dprintf.h"
#include "model/answer/ReturnData.h"
#include "model/request/RemoteCmdParms.h"

namespace {

std::mutex &sinkLock() {
    // Never deleted, so a thread still sending while the process exits does not meet a destroyed
    // lock.
    static auto *m = new std::mutex;
    return *m;
}
RemoteReturn::Sink &sink() {
    static auto *s = new RemoteReturn::Sink;
    return *s;
}

}  // namespace

void RemoteReturn::setSink(Sink s) {
    std::lock_guard<std::mutex> g(sinkLock());
    sink() = std::move(s);
}

string RemoteReturn::relayKey(const string &host, int port, const string &token) {
    string key = string::format("RemoteCmd:%s:%d", host.c_str(), port);
    // Host n1, port 5000 and token T give RemoteCmd:n1:5000:T; without a token the last part falls
    // away.
    if (!token.empty()) key += string(":") + token;
    return key;
}

string RemoteReturn::relayKey(const RemoteCmdParms *rp) {
    return rp ? relayKey(rp->OrigHost, rp->SocketPort, rp->Token) : string();
}

bool RemoteReturn::tokenLooksRight(const string &token) {
    if (token.length() < 16 || token.length() > 64) return false;
    for (int i = 0; i < token.length(); i++)
        if (!isxdigit(static_cast<unsigned char>(token[i]))) return false;
    return true;
}

void RemoteReturn::sendRelayedReturnData(ReturnData *rd, const RemoteCmdParms *rp) {
    if (!rd || !rp) return;
    rd->desthostname = rp->OrigHost;
    rd->socketport = rp->SocketPort;
    rd->text2 = relayKey(rp);
    sendReturnData(rd, rp->LocalCluster, rp->LocalSchedd);
}

void RemoteReturn::sendReturnData(ReturnData *rd, const string &cluster, const string &schedd) {
    if (!rd) return;
    // A relayed answer arrives with its key, token included; only a record without a key gets the
    // form of host and port.
    if (rd->text2.empty()) rd->text2 = relayKey(rd->desthostname, rd->socketport);
    rd->logData();
    Sink s;
    {
        std::lock_guard<std::mutex> g(sinkLock());
        // Copied so that the call runs outside the lock; a sink may then call setSink or send
        // again itself.
        s = sink();
    }
    if (s) {
        s(rd, cluster, schedd);
        return;
    }
    // An answer of this cluster's own relay goes to the command this daemon keeps; another
    // cluster's to the daemon there that relayed the request, over TLS.
    string local;
    {
        ConfigHold hold;
        if (ZvCluster *c = ZvConfig::this_cluster)
            if (ZvMCluster *mc = c->getMCluster()) {
                local = mc->name;
                mc->rel_ref(nullptr);
            }
    }
    // Without the empty test, an empty target would match when no local name was found.
    if (!local.empty() && cluster == local) {
        AnswerRelay::the().forward(rd);
        return;
    }
    if (!ScheddSslService::the().queueTo(cluster, schedd, new RemoteReturnOutboundTransaction(rd)))
        dprintfx(D_ALWAYS, 0,
                 "(DEVODA) No way to the job queue daemon %s of cluster %s: the answer for %s port %d is "
                 "dropped.\n",
                 schedd.c_str(), cluster.c_str(), rd->desthostname.c_str(), rd->socketport);
}

void RemoteReturn::sendCmdReturnData(RemoteCmdParms *rp, int return_type, int data_type, int cmd, int rc,
                                     const string &text) {
    if (!rp) return;
    ReturnData *rd = ReturnData::allocate();
    rd->get_ref(nullptr);
    rd->return_type = return_type;
    rd->flags = data_type;
    rd->cmd = cmd;
    rd->rc = rc;
    rd->appendMessage(text);
    sendRelayedReturnData(rd, rp);
    rd->rel_ref(nullptr);
}
