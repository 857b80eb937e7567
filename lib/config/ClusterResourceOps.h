// What the cluster record does with consumable resources. The configuration only knows the
// floating resources by name and total; the data model, which knows nodes, machines and resource
// objects, supplies the working object through make. A program without the data model has none,
// and the cluster record then answers every question as "resolved" and changes nothing.
#ifndef ZV_CONFIG_CLUSTERRESOURCEOPS_H
#define ZV_CONFIG_CLUSTERRESOURCEOPS_H

#include "text/zvstring.h"

class Context;
class Node;
class Step;
class ZvCluster;
class ZvResource;

class ClusterResourceOps {
public:
    virtual ~ClusterResourceOps() {}

    // Requirement state of a node before a placement is tried.
    virtual void initializeResourceReqState(Node *node, int type) = 0;
    // Forgets every resolution on the cluster's own resources.
    virtual void initResolveResources() = 0;
    // Sets aside what one instance of the node needs, on the machine (ctx) or, with no context,
    // on the floating resources; below 0 when not everything fits (nothing is then set aside).
    virtual int resolveResources(Node *node, int when, Context *ctx, int mpl, int type) = 0;
    virtual void undoResolveResources(Node *node, Context *ctx, int mpl, int type) = 0;
    // resolveResources on the machine at every level its resources have (what a gang step's
    // tasks hold, they hold at every level: a suspended task keeps its memory); below 0 when one
    // level is short. Nothing stays set aside.
    virtual int resolveResourcesAllMpls(Node *node, int when, Context *machine) = 0;
    // The instances of the node the machine's resources allow at every level (2147483647: no
    // bound). Nothing stays set aside.
    virtual int resolveHowManyResourcesAllMpls(Node *node, int when, Context *machine) = 0;
    // Real use of count instances of the node on the machine and the floating resources.
    virtual void useResources(Node *node, int count, Context *machine, int space) = 0;
    // Gives back the node's step's use on the machine and the floating resources.
    virtual void releaseResources(Node *node, Context *machine, int type) = 0;
    // Gives back the step's use of the floating resources.
    virtual void releaseResources(Step *step, int type) = 0;
    virtual void scrubResourceList() = 0;
    virtual ZvResource *getFirstResource(int &cursor) = 0;
    virtual ZvResource *getNextResource(int &cursor) = 0;
    virtual ZvResource *getResource(const string &name, int mpl) = 0;
    // The real use of the floating resource of that name (0 for none).
    virtual long long floatingUsed(const string &name) = 0;

    // The data model's maker, set when the model registers its types; null without it.
    static ClusterResourceOps *(*make)(ZvCluster &cluster);
};

#endif
