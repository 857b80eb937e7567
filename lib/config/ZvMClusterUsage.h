// One association of the local multi-cluster record with a remote cluster: the remote record and
// that cluster's inbound and outbound job queue daemons. A remote cluster takes part in "all"
// when both lists are non-empty.
//
// Stream form: ZV_MCU_CLUSTER (the remote record whole), ZV_MCU_INBOUND, ZV_MCU_OUTBOUND.
#ifndef ZV_CONFIG_ZVMCLUSTERUSAGE_H
#define ZV_CONFIG_ZVMCLUSTERUSAGE_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class ZvMCluster;

class ZvMClusterUsage : public Context {
public:
    ZvMClusterUsage();
    ~ZvMClusterUsage() override;

    int sub_type() const override { return ZV_MCLUSTERUSAGE_TYPE; }
    using Element::type_name;
    const char *type_name() const override { return "ZvMClusterUsage"; }
    bool routeFastPath(ZvStream &s) override { return Context::route(s); }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }
    // Keyed by the remote cluster's name.
    Element *key() override;
    bool matches(Element *k) override;

    static ZvMClusterUsage *(*_allocFcn)();
    static void registerAlloc(ZvMClusterUsage *(*fn)()) { _allocFcn = fn; }
    static ZvMClusterUsage *allocate();

    // The remote record (the usage holds a reference on it), or none.
    ZvMCluster *cluster() const { return cluster_; }
    void cluster(ZvMCluster *c);
    string clusterName() const;

    Vector<string> inbound;
    Vector<string> outbound;
    bool usable() const { return inbound.size() > 0 && outbound.size() > 0; }

private:
    ZvMCluster *cluster_;
    friend struct ZvMClusterUsageRows;
};

#endif
