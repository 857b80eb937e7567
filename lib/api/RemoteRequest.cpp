#include "RemoteRequest.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "AnswerPort.h"
#include "ApiRoute.h"
#include "ClientExchange.h"
#include "config/ConfigGeneration.h"
#include "config/MClusterPeers.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "fwork/ApiProcess.h"
#include "model/answer/ReturnData.h"
#include "model/request/CmdParms.h"
#include "model/request/RemoteCmdParms.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

namespace {

std::string localCluster() {
    std::string local;
    if (ZvCluster *c = ZvConfig::this_cluster)
        if (ZvMCluster *mc = c->getMCluster()) {
            local = mc->name.c_str();
            mc->rel_ref(nullptr);
        }
    return local;
}

}  // namespace

std::string RemoteRequest::otherCluster() {
    const char *list = getenv("ZV_CLUSTER_LIST");
    if (!list) return std::string();
    std::string local = localCluster();
    std::istringstream in(list);
    std::string name;
    while (in >> name)
        if (name != local) return name;
    return std::string();
}

int RemoteRequest::answerTimeout() {
    ConfigGeneration *g = ZvConfig::current();
    const ConfigSetting *s = g ? g->files().setting("MULTICLUSTER_ANSWER_TIMEOUT") : nullptr;
    int v = s ? atoi(s->value.c_str()) : 0;
    return v > 0 ? v : 300;
}

int RemoteRequest::run(CmdParms *p, int cmd, const std::string &cluster, const std::string &target,
                       ReturnData **final, std::string &messages, std::string &why, int limit) {
    *final = nullptr;
    if (!ApiProcess::theApiProcess) ApiProcess::create(1);
    ZvCluster *c = ZvConfig::this_cluster;
    std::string local = localCluster();
    if (!c || local.empty()) {
        why = "This cluster is not configured for multiple clusters: the cluster \"" + cluster +
              "\" cannot be reached from it.";
        return -2;
    }
    if (!c->findMCluster(cluster.c_str())) {
        why = "The cluster \"" + cluster + "\" is not one this cluster knows.";
        return -2;
    }
    SimpleVector<string> outbound;
    if (getLocalOutboundScheddList(*c, cluster.c_str(), outbound) != 0 || outbound.size() == 0) {
        why = "No job queue daemon of cluster \"" + local +
              "\" is configured as an outbound_hosts for cluster \"" + cluster + "\".";
        return -2;
    }
    AnswerPort port;
    if (port.open() < 0) {
        why = "Cannot open a port for the answers of cluster \"" + cluster + "\".";
        return -1;
    }
    if (struct passwd *pw = getpwuid(getuid())) p->user_name = pw->pw_name;
    p->user_id = static_cast<int>(getuid());
    p->request_time = static_cast<int>(time(nullptr));
    std::string token = AnswerPort::newToken();
    if (token.empty()) {
        why = "Cannot choose a token for the answers of cluster \"" + cluster + "\".";
        return -1;
    }
    RemoteCmdParms *r = RemoteCmdParms::allocate();
    r->Cmd = cmd;
    r->LocalCluster = local.c_str();
    r->RemoteCluster = cluster.c_str();
    r->OrigHost = ApiRoute::localHost().c_str();
    r->SocketPort = port.port();
    r->TargetHost = target.c_str();
    r->Token = token.c_str();
    port.onlyToken(token);
    p->setRemoteParms(r);
    // The first outbound daemon that takes the request relays it; the others are tried in turn.
    bool taken = false;
    std::string failures;
    for (int i = 0; i < outbound.size() && !taken; i++) {
        std::string host = outbound[i].c_str();
        ClientExchange x(135, ZV_KIND_SCHEDD);
        int ack = -99;
        int rc = x.connect(host, ApiRoute::scheddPort());
        if (rc == ClientExchange::EX_OK) rc = x.sendRequest(p);
        if (rc == ClientExchange::EX_OK) rc = x.beginAnswer();
        if (rc == ClientExchange::EX_OK) rc = x.endAnswer(x.stream()->route(ack));
        if (rc == ClientExchange::EX_OK && ack == 0) {
            taken = true;
            break;
        }
        // Out, with its answer lost: another daemon would relay it a second time.
        if (rc != ClientExchange::EX_OK && x.requestSent()) {
            why = "The request was sent to the job queue daemon on " + host + " for cluster \"" + cluster +
                  "\", but its answer was lost (" + x.errorText() + ").";
            return -3;
        }
        failures +=
            "\n  " + host + ": " + (rc != ClientExchange::EX_OK ? x.errorText() : "refused the request");
    }
    if (!taken) {
        why = "No outbound job queue daemon of this cluster took the request for cluster \"" + cluster +
              "\":" + failures;
        return -1;
    }
    int timeout = answerTimeout();
    if (limit > 0 && limit < timeout) timeout = limit;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        ReturnData *rd = port.next(static_cast<int>(left.count()));
        if (!rd) continue;
        if (rd->flags == ReturnData::FINAL) {
            *final = rd;
            return 0;
        }
        messages += rd->messages.c_str();
        rd->rel_ref(nullptr);
    }
    why = "No answer came from cluster \"" + cluster + "\" within " + std::to_string(timeout) +
          " seconds (MULTICLUSTER_ANSWER_TIMEOUT).";
    return -3;
}
