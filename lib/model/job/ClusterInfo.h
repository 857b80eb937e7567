// The multi-cluster record of a job that comes from or goes to another cluster; every schedd on the
// job's way reads and extends it.
#ifndef ZV_MODEL_CLUSTERINFO_H
#define ZV_MODEL_CLUSTERINFO_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class ClusterInfo : public Context {
public:
    ClusterInfo();
    ~ClusterInfo() override;

    int sub_type() const override { return ZV_CLUSTERINFO_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ClusterInfo.
    static ClusterInfo *(*_allocFcn)();
    static void registerAlloc(ClusterInfo *(*fn)()) { _allocFcn = fn; }
    static ClusterInfo *allocate();

    // The cluster a job is headed for: the first requested cluster, or empty.
    bool isRemote() const { return remote != 0; }
    string targetCluster() const { return requested_clusters.size() > 0 ? requested_clusters[0] : string(); }

    string scheduling_cluster;
    string submitting_cluster;
    string sending_cluster;
    Vector<string> requested_clusters;
    string submitting_user;
    Vector<string> schedd_history;
    Vector<string> outbound_schedds;
    string cluster_moved_from;
    string origin_host;
    string target_cluster;
    int moved;
    int metric_request;
    int move_count;
    Vector<string> clusters_passed;
    // Set for a job that came from another cluster; a job of this cluster headed for another one
    // carries the record with the flag clear.
    int remote;
    // The token the waiting command chose: its answers carry it, so that only they reach it.
    string answer_token;
};

#endif
