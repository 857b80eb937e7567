#include "config/ZvMCluster.h"

#include <strings.h>

#include "config/Stanza.h"

namespace {

bool holds_host(const SimpleVector<string> &l, const char *host) {
    if (!host) return false;
    for (int k = 0; k < l.size(); k++)
        if (strcasecmp(l[k].c_str(), host) == 0) return true;
    return false;
}

}  // namespace

ZvMCluster::ZvMCluster() : inbound_schedd_port(9605), secure_schedd_port(0), local(0), flag(0), secure_sockets(0) {}

ZvMCluster::ZvMCluster(const Stanza &s) : ZvMCluster() {
    name = s.label();
    inbound_schedd_port = s.getInt("inbound_schedd_port", 9605);
    secure_schedd_port = s.getInt("secure_schedd_port", 0);
    local = s.getBool("local", false) ? 1 : 0;
    inbound_hosts = s.getList("inbound_hosts");
    outbound_hosts = s.getList("outbound_hosts");
    include_users = s.getList("include_users");
    exclude_users = s.getList("exclude_users");
    include_groups = s.getList("include_groups");
    exclude_groups = s.getList("exclude_groups");
    include_classes = s.getList("include_classes");
    exclude_classes = s.getList("exclude_classes");
    multicluster_security = s.getString("multicluster_security");
    ssl_cipher_list = s.getString("ssl_cipher_list");
    ssl_library_path = s.getString("ssl_library_path");
    secure_sockets = s.getBool("secure_sockets", false) ? 1 : 0;
}

bool ZvMCluster::isInbound(const char *host) const { return holds_host(inbound_hosts, host); }
bool ZvMCluster::isOutbound(const char *host) const { return holds_host(outbound_hosts, host); }
