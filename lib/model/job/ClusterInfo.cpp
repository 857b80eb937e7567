/*
 * Creates the multi-cluster record of a job and ties its fields to attribute numbers.
 */
#include "model/job/ClusterInfo.h"

#include "model/core/ContextAttrAccess.h"

ClusterInfo *(*ClusterInfo::_allocFcn)() = nullptr;

// A program that wants its own subclass has to register it before the first record is made;
// records made earlier stay plain ClusterInfo objects.
ClusterInfo *ClusterInfo::allocate() { return _allocFcn ? _allocFcn() : new ClusterInfo(); }

// All lists start empty and all numbers at 0, so a new record is not remote and targetCluster()
// gives an empty string until a requested cluster is added.
ClusterInfo::ClusterInfo()
    : requested_clusters(0, 5),
      schedd_history(0, 5),
      outbound_schedds(0, 5),
      moved(0),
      metric_request(0),
      move_count(0),
      clusters_passed(0, 5),
      remote(0) {}

ClusterInfo::~ClusterInfo() {}

namespace {
// Every data field of the class has an entry here; a new field needs one too, or code that works
// through the table will not see it.
const ContextAttr kClusterInfoAttrs[] = {
    ZV_ATTR(ZV_CI_SCHEDULING_CLUSTER, &ClusterInfo::scheduling_cluster),
    ZV_ATTR(ZV_CI_SUBMITTING_CLUSTER, &ClusterInfo::submitting_cluster),
    ZV_ATTR(ZV_CI_SENDING_CLUSTER, &ClusterInfo::sending_cluster),
    ZV_ATTR(ZV_CI_REQUESTED_CLUSTERS, &ClusterInfo::requested_clusters),
    ZV_ATTR(ZV_CI_SUBMITTING_USER, &ClusterInfo::submitting_user),
    ZV_ATTR(ZV_CI_SCHEDD_HISTORY, &ClusterInfo::schedd_history),
    ZV_ATTR(ZV_CI_OUTBOUND_SCHEDDS, &ClusterInfo::outbound_schedds),
    ZV_ATTR(ZV_CI_MOVED_FROM, &ClusterInfo::cluster_moved_from),
    ZV_ATTR(ZV_CI_ORIGIN_HOST, &ClusterInfo::origin_host),
    ZV_ATTR(ZV_CI_TARGET_CLUSTER, &ClusterInfo::target_cluster),
    ZV_ATTR(ZV_CI_MOVED, &ClusterInfo::moved),
    ZV_ATTR(ZV_CI_METRIC_REQUEST, &ClusterInfo::metric_request),
    ZV_ATTR(ZV_CI_MOVE_COUNT, &ClusterInfo::move_count),
    ZV_ATTR(ZV_CI_CLUSTERS_PASSED, &ClusterInfo::clusters_passed),
    ZV_ATTR(ZV_CI_REMOTE, &ClusterInfo::remote),
    ZV_ATTR(ZV_CI_ANSWER_TOKEN, &ClusterInfo::answer_token),
};
}  // namespace

const ContextAttrTable ClusterInfo::attr_table = {
    kClusterInfoAttrs, sizeof(kClusterInfoAttrs) / sizeof(kClusterInfoAttrs[0]), nullptr};
