/*
 * Answers which hosts carry work between this cluster and another by reading the host lists in the
 * cluster records. Each query that names a cluster first goes through pair_of, which finds the
 * local record and the other one or refuses; it then either tests a host with mcpeers::listNames
 * or collects host names through host_of and add_once. Nothing is kept between calls: the answers
 * follow the ZvCluster passed in, and lists are walked in their configured order.
 */
#include "config/MClusterPeers.h"

#include <strings.h>

#include <cstring>

#include "config/ZvCluster.h"
#include "config/ZvMCluster.h"

namespace mcpeers {

bool entryNames(const string &entry, const char *host, const char *cluster) {
    if (!host || !*host) return false;
    const char *e = entry.c_str();
    const char *open = strchr(e, '(');
    if (!open) return strcasecmp(e, host) == 0;
    // For "nodea(east)" the host part is 5 characters long and the cluster part 4. Lengths are
    // compared as well, since a match of the first 5 characters alone would also accept the host
    // "nodeab". Hosts match without case, cluster names with it.
    size_t hl = static_cast<size_t>(open - e);
    if (strlen(host) != hl || strncasecmp(e, host, hl) != 0) return false;
    if (!cluster) return true;
    const char *close = strchr(open + 1, ')');
    if (!close) return false;  // a malformed entry serves no one
    size_t cl = static_cast<size_t>(close - open - 1);
    return strlen(cluster) == cl && strncmp(open + 1, cluster, cl) == 0;
}

bool listNames(const Vector<string> &l, const char *host, const char *cluster) {
    for (int k = 0; k < l.size(); k++)
        if (entryNames(l[k], host, cluster)) return true;
    return false;
}

}  // namespace mcpeers

namespace {

// The local record and the other cluster's, when multi-cluster work is on and both are known.
bool pair_of(const ZvCluster &c, const char *cluster, ZvMCluster *&mine, ZvMCluster *&other) {
    mine = nullptr;
    other = nullptr;
    if (!c.multicluster_enabled || !cluster || !*cluster) return false;
    for (ZvMCluster *m : c.mclusters)
        if (m->local) mine = m;
    other = c.findMCluster(cluster);
    // A request about this cluster itself is refused, so a caller never gets the same record on
    // both sides.
    return mine && other && other != mine && !other->local;
}

// A list entry's host part.
string host_of(const string &entry) {
    int open = entry.find('(');
    return open < 0 ? entry : entry.substr(0, open);
}

void add_once(SimpleVector<string> &out, const string &h) {
    for (int k = 0; k < out.size(); k++)
        if (strcasecmp(out[k].c_str(), h.c_str()) == 0) return;
    out.insert(h);
}

}  // namespace

bool amIInboundMachine(const ZvCluster &c, const char *my_host, const char *cluster) {
    ZvMCluster *mine, *other;
    if (!pair_of(c, cluster, mine, other)) return false;
    return mcpeers::listNames(mine->inbound_hosts, my_host, cluster);
}

bool amIOutboundMachine(const ZvCluster &c, const char *my_host, const char *cluster) {
    ZvMCluster *mine, *other;
    if (!pair_of(c, cluster, mine, other)) return false;
    return mcpeers::listNames(mine->outbound_hosts, my_host, cluster);
}

bool amIGatewayMachine(const ZvCluster &c, const char *my_host) {
    if (!my_host) return false;
    for (int k = 0; k < c.gateway_machines.size(); k++)
        if (strcasecmp(c.gateway_machines[k].c_str(), my_host) == 0) return true;
    return false;
}

int getRemoteInboundScheddList(const ZvCluster &c, const char *cluster, SimpleVector<string> &out) {
    ZvMCluster *mine, *other;
    if (!pair_of(c, cluster, mine, other)) return -1;
    // A "(cluster)" limit in the other cluster's entries is cut off, not checked; a host listed
    // there for several clusters goes in once.
    for (int k = 0; k < other->inbound_hosts.size(); k++) add_once(out, host_of(other->inbound_hosts[k]));
    return out.size() > 0 ? 0 : -1;
}

int getLocalOutboundScheddList(const ZvCluster &c, const char *cluster, SimpleVector<string> &out) {
    ZvMCluster *mine, *other;
    if (!pair_of(c, cluster, mine, other)) return -1;
    for (int k = 0; k < mine->outbound_hosts.size(); k++) {
        const string &e = mine->outbound_hosts[k];
        // The entry's own host is passed back in, so only the part in brackets decides:
        // "nodea(east)" is kept for east and skipped for west.
        if (e.find('(') < 0 || mcpeers::entryNames(e, host_of(e).c_str(), cluster)) add_once(out, host_of(e));
    }
    return out.size() > 0 ? 0 : -1;
}

int getRemoteScheddList(const ZvCluster &c, const char *cluster, SimpleVector<string> &out) {
    ZvMCluster *mine, *other;
    if (!pair_of(c, cluster, mine, other)) return -1;
    for (int k = 0; k < other->inbound_hosts.size(); k++) add_once(out, host_of(other->inbound_hosts[k]));
    for (int k = 0; k < other->outbound_hosts.size(); k++) add_once(out, host_of(other->outbound_hosts[k]));
    return out.size() > 0 ? 0 : -1;
}

string clusterOfPeerHost(const ZvCluster &c, const char *host) {
    if (!c.multicluster_enabled || !host) return string();
    for (ZvMCluster *m : c.mclusters) {
        if (m->local) continue;
        // No cluster is given, so entries limited to one cluster count too. The first stanza that
        // lists the host gives the name.
        if (mcpeers::listNames(m->inbound_hosts, host, nullptr) ||
            mcpeers::listNames(m->outbound_hosts, host, nullptr))
            return m->name;
    }
    return string();
}
