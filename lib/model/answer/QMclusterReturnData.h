// The answer to a multi-cluster query relayed from another cluster.
#ifndef ZV_MODEL_QMCLUSTERRETURNDATA_H
#define ZV_MODEL_QMCLUSTERRETURNDATA_H

#include "config/ZvMCluster.h"
#include "model/answer/ReturnData.h"
#include "model/core/ContextList.h"

class QMclusterReturnData : public ReturnData {
public:
    QMclusterReturnData();
    ~QMclusterReturnData() override;

    int sub_type() const override { return ZV_QMCLUSTERRETURNDATA_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created QMclusterReturnData.
    static QMclusterReturnData *(*_allocFcn)();
    static void registerAlloc(QMclusterReturnData *(*fn)()) { _allocFcn = fn; }
    static QMclusterReturnData *allocate();

    ContextList<ZvMCluster> *mclusters;
};

#endif
