#include "RemoteReturn.h"

#include <mutex>

#include "log/dprintf.h"
#include "model/answer/ReturnData.h"
#include "model/request/RemoteCmdParms.h"

namespace {

std::mutex &sinkLock() {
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

void RemoteReturn::sendReturnData(ReturnData *rd, const string &cluster, const string &schedd) {
    if (!rd) return;
    rd->logData();
    Sink s;
    {
        std::lock_guard<std::mutex> g(sinkLock());
        s = sink();
    }
    if (!s) {
        dprintfx(D_ALWAYS, 0,
                 "(DEVODA) No way to the job queue daemon %s of cluster %s: the answer for %s port %d is "
                 "dropped.\n",
                 schedd.c_str(), cluster.c_str(), rd->desthostname.c_str(), rd->socketport);
        return;
    }
    s(rd, cluster, schedd);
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
    rd->desthostname = rp->OrigHost;
    rd->socketport = rp->SocketPort;
    rd->appendMessage(text);
    sendReturnData(rd, rp->LocalCluster, rp->LocalSchedd);
    rd->rel_ref(nullptr);
}
