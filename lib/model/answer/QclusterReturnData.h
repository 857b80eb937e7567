// The answer to a cluster query relayed from another cluster.
#ifndef ZV_MODEL_QCLUSTERRETURNDATA_H
#define ZV_MODEL_QCLUSTERRETURNDATA_H

#include "config/ZvCluster.h"
#include "model/answer/ReturnData.h"
#include "model/core/ContextList.h"

class QclusterReturnData : public ReturnData {
public:
    QclusterReturnData();
    ~QclusterReturnData() override;

    int sub_type() const override { return ZV_QCLUSTERRETURNDATA_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created QclusterReturnData.
    static QclusterReturnData *(*_allocFcn)();
    static void registerAlloc(QclusterReturnData *(*fn)()) { _allocFcn = fn; }
    static QclusterReturnData *allocate();

    ContextList<ZvCluster> *clusters;
};

#endif
