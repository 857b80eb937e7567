// The answer to a job query relayed from another cluster.
#ifndef ZV_MODEL_QJOBRETURNDATA_H
#define ZV_MODEL_QJOBRETURNDATA_H

#include "model/answer/ReturnData.h"
#include "model/core/ContextList.h"

class Job;

class QJobReturnData : public ReturnData {
public:
    QJobReturnData();
    ~QJobReturnData() override;

    int sub_type() const override { return ZV_QJOBRETURNDATA_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created QJobReturnData.
    static QJobReturnData *(*_allocFcn)();
    static void registerAlloc(QJobReturnData *(*fn)()) { _allocFcn = fn; }
    static QJobReturnData *allocate();

    ContextList<Job> *jobs;
};

#endif
