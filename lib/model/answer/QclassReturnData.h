// The answer to a class query relayed from another cluster.
#ifndef ZV_MODEL_QCLASSRETURNDATA_H
#define ZV_MODEL_QCLASSRETURNDATA_H

#include "model/answer/ReturnData.h"
#include "model/core/ContextList.h"
#include "stream/Vector.h"

class Context;

class QclassReturnData : public ReturnData {
public:
    QclassReturnData();
    ~QclassReturnData() override;

    int sub_type() const override { return ZV_QCLASSRETURNDATA_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created QclassReturnData.
    static QclassReturnData *(*_allocFcn)();
    static void registerAlloc(QclassReturnData *(*fn)()) { _allocFcn = fn; }
    static QclassReturnData *allocate();

    Vector<string> class_names;
    Vector<int> max_slots;
    Vector<int> free_slots;
    Vector<int> constraints;
    Vector<string> local_classes;
    ContextList<Context> *class_records;
};

#endif
