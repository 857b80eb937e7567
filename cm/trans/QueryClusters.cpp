/*
 * Answers a cluster query by draining the request record and then sending ZvConfig::this_cluster
 * only when QUERY_ALL is set; the ending integer follows in every case, so the reader gets its end
 * even after an unreadable request, an unknown kind or a failed send.
 */
#include "QueryClusters.h"

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/request/QueryParms.h"
#include "stream/ZvStream.h"

int QueryClusters::do_command() {
    dprintfx(D_MACHINE, 0, "Got Query clusters command\n");
    QueryParms *q = readRequest<QueryParms>("QueryClusters");
    stream_->skiprecord();
    if (q) {
        request_kind = static_cast<int>(q->query_flags);
        zv_release_element(q);
    }
    stream_->setRouteFlag(0x38000012);
    stream_->encode();
    if (q && (request_kind & QueryParms::QUERY_ALL)) {
        Element *e = ZvConfig::this_cluster;
        if (!e || !stream_->route(e)) dprintfx(D_ALWAYS, 0, "Cannot send cluster\n");
    } else if (q) {
        dprintfx(D_ALWAYS, 0, "Unknown query machines command type\n");
    }
    send_ending_integer();
    stream_->setRouteFlag(0);
    return status_ = 1;
}
