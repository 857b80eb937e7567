// The answer to a checkpoint request.
#ifndef ZV_MODEL_CKPTRETURNDATA_H
#define ZV_MODEL_CKPTRETURNDATA_H

#include "model/answer/ReturnData.h"

class CkptReturnData : public ReturnData {
public:
    CkptReturnData();
    ~CkptReturnData() override;

    int sub_type() const override { return ZV_CKPTRETURNDATA_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created CkptReturnData.
    static CkptReturnData *(*_allocFcn)();
    static void registerAlloc(CkptReturnData *(*fn)()) { _allocFcn = fn; }
    static CkptReturnData *allocate();
};

#endif
