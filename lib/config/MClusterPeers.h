// Which job queue daemons carry work between this cluster and another. Each cluster stanza lists
// its own cluster's daemons: `inbound_hosts` take jobs and requests in, `outbound_hosts` send them.
// In this cluster's own stanza an entry "host(cluster)" limits the host to that one other cluster;
// a bare "host" serves every cluster this one is associated with.
#ifndef ZV_CONFIG_MCLUSTERPEERS_H
#define ZV_CONFIG_MCLUSTERPEERS_H

#include "stream/Vector.h"
#include "text/zvstring.h"

class ZvCluster;
class ZvMCluster;

namespace mcpeers {

// Whether an entry of a host list names the host, for the other cluster (null: any).
bool entryNames(const string &entry, const char *host, const char *cluster);
bool listNames(const Vector<string> &l, const char *host, const char *cluster);

}  // namespace mcpeers

// This host takes jobs in from the named cluster: multi-cluster work is on, the cluster is another
// one this cluster knows, and the host is among this cluster's inbound daemons for it.
bool amIInboundMachine(const ZvCluster &c, const char *my_host, const char *cluster);
// This host sends this cluster's jobs and requests to the named cluster.
bool amIOutboundMachine(const ZvCluster &c, const char *my_host, const char *cluster);
// This host is a gateway machine of the cluster (its machine stanza says gateway = true).
bool amIGatewayMachine(const ZvCluster &c, const char *my_host);

// 0 and the list filled (first to try first), or -1 with the list left empty.
// The named cluster's inbound daemons (another cluster only).
int getRemoteInboundScheddList(const ZvCluster &c, const char *cluster, SimpleVector<string> &out);
// This cluster's outbound daemons for the named cluster.
int getLocalOutboundScheddList(const ZvCluster &c, const char *cluster, SimpleVector<string> &out);
// Every daemon the named cluster lists, inbound ones first, each once.
int getRemoteScheddList(const ZvCluster &c, const char *cluster, SimpleVector<string> &out);
// The cluster a peer host belongs to as the other clusters' stanzas list it, or empty.
string clusterOfPeerHost(const ZvCluster &c, const char *host);

#endif
