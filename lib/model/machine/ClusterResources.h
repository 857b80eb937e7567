// The cluster record's consumable resources: the floating resources of the configuration, and the
// resolution, use and release of the steps' requirements on them and on one machine's resources.
//
// A node instance needs, per resource, the sum over its tasks of the task count times the task's
// amount. A need is floating when the cluster has a floating resource of that name, else it is the
// machine's. Resolution sets amounts aside on the resources (per multiprogramming level) until the
// resource's owner forgets them (initResolveResources), the resolution is undone, or it turns into
// use. Only resources the cluster schedules by (SCHEDULE_BY_RESOURCES, and every floating one) can
// refuse a node; a requirement naming no configured resource is read as none, with a log line.
#ifndef ZV_MODEL_CLUSTERRESOURCES_H
#define ZV_MODEL_CLUSTERRESOURCES_H

#include <vector>

#include "config/ClusterResourceOps.h"
#include "log/dprintf.h"
#include "text/zvstring.h"
#include "util/SimpleVector.h"

class ClusterResources : public ClusterResourceOps {
public:
    // When a resolution asks: now (what is free now), ideal (the whole total), or in the future
    // (the planners' current virtual space).
    enum { WHEN_NOW = 0, WHEN_IDEAL = 1, WHEN_FUTURE = 2 };
    // Resource types: every resource, or only those whose use a preempted step gives back.
    enum { TYPE_ALL = 0, TYPE_PREEMPTABLE = 2 };

    struct Need {
        string name;
        unsigned long long amount;
    };

    explicit ClusterResources(ZvCluster &cluster);
    ~ClusterResources() override;
    ClusterResources(const ClusterResources &) = delete;
    ClusterResources &operator=(const ClusterResources &) = delete;

    static ClusterResourceOps *make(ZvCluster &cluster) { return new ClusterResources(cluster); }
    // Set by the program that counts the use (the negotiator): a floating resource of a new
    // configuration is the same record as the one of that name before it, so its use stays
    // counted across re-reads; only its total is the new one.
    static bool keep_use_across_generations;

    // What one instance of the node needs; a negative amount is left out with a line under mask.
    static void needsOf(Node *node, std::vector<Need> &out,
                        unsigned long long mask = D_RESOURCE | D_FULLDEBUG);

    void initializeResourceReqState(Node *node, int type) override;
    void initResolveResources() override;
    int resolveResources(Node *node, int when, Context *ctx, int mpl, int type) override;
    void undoResolveResources(Node *node, Context *ctx, int mpl, int type) override;
    int resolveResourcesAllMpls(Node *node, int when, Context *machine) override;
    int resolveHowManyResourcesAllMpls(Node *node, int when, Context *machine) override;
    void useResources(Node *node, int count, Context *machine, int space) override;
    void releaseResources(Node *node, Context *machine, int type) override;
    void releaseResources(Step *step, int type) override;
    void scrubResourceList() override;
    ZvResource *getFirstResource(int &cursor) override;
    ZvResource *getNextResource(int &cursor) override;
    ZvResource *getResource(const string &name, int mpl) override;
    long long floatingUsed(const string &name) override;

private:
    ZvResource *floating(const string &name) const;
    static ZvResource *inContext(Context *ctx, const string &name);
    bool schedulesBy(const string &name) const;
    // Whether some resource of the cluster or of ctx (may be null) carries the name.
    bool isConfigured(const string &name, Context *ctx) const;

    ZvCluster &cluster_;
    SimpleVector<ZvResource *> floating_;
};

#endif
