// The multi-cluster record: one per "type = cluster" stanza of the administration file.
#ifndef ZV_CONFIG_ZVMCLUSTER_H
#define ZV_CONFIG_ZVMCLUSTER_H

#include <vector>

#include "util/SimpleVector.h"
#include "util/zvstring.h"

class Stanza;

// How this cluster and a remote one are associated: the remote cluster's inbound and outbound
// job queue daemons. A remote cluster takes part in "all" when both lists are non-empty.
struct ZvMClusterUsage {
    SimpleVector<string> inbound;
    SimpleVector<string> outbound;
    bool usable() const { return inbound.size() > 0 && outbound.size() > 0; }
};

class ZvMCluster {
public:
    ZvMCluster();
    explicit ZvMCluster(const Stanza &s);

    string name;
    int inbound_schedd_port;
    int secure_schedd_port;
    int local;  // 1 for this cluster's own record
    int flag;   // marker of an association; 0 ones go into cluster query answers
    SimpleVector<string> inbound_hosts;
    SimpleVector<string> outbound_hosts;
    SimpleVector<string> include_users, exclude_users;
    SimpleVector<string> include_groups, exclude_groups;
    SimpleVector<string> include_classes, exclude_classes;
    string multicluster_security;
    string ssl_cipher_list;
    string ssl_library_path;
    int secure_sockets;  // the record asks for secure sockets

    // The remote clusters this record knows (for the local record); not owned.
    std::vector<std::pair<ZvMCluster *, ZvMClusterUsage>> associated;

    bool isInbound(const char *host) const;
    bool isOutbound(const char *host) const;
};

#endif
