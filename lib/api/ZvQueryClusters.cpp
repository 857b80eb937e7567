/*
 * Narrows the cluster query to its one selection: flags other than "all" give -1, and only
 * ZvCluster objects are accepted.
 */
#include "ZvQueryClusters.h"

#include "config/ZvCluster.h"
#include "model/core/Element.h"
#include "model/request/QueryParms.h"

int ZvQueryClusters::setRequest(unsigned int flags, char **list, int filter, int cmd_type) {
    if (flags != QueryParms::QUERY_ALL) return -1;
    return ZvQuery::setRequest(flags, list, filter, cmd_type);
}

bool ZvQueryClusters::accepts(Element *e) const { return e && dynamic_cast<ZvCluster *>(e); }
