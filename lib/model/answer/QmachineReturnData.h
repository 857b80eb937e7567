// The answer to a machine query relayed from another cluster;
// the list does not delete the machines it carries.
#ifndef ZV_MODEL_QMACHINERETURNDATA_H
#define ZV_MODEL_QMACHINERETURNDATA_H

#include "model/answer/ReturnData.h"
#include "model/core/ContextList.h"

class Context;

class QmachineReturnData : public ReturnData {
public:
    QmachineReturnData();
    ~QmachineReturnData() override;

    int sub_type() const override { return ZV_QMACHINERETURNDATA_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created QmachineReturnData.
    static QmachineReturnData *(*_allocFcn)();
    static void registerAlloc(QmachineReturnData *(*fn)()) { _allocFcn = fn; }
    static QmachineReturnData *allocate();

    ContextList<Context> *machines;
};

#endif
