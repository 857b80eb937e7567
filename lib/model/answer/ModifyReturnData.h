// The answer to a modification: texts and numbers per step.
#ifndef ZV_MODEL_MODIFYRETURNDATA_H
#define ZV_MODEL_MODIFYRETURNDATA_H

#include "model/answer/ReturnData.h"
#include "stream/Vector.h"

class ModifyReturnData : public ReturnData {
public:
    ModifyReturnData();
    ~ModifyReturnData() override;

    int sub_type() const override { return ZV_MODIFYRETURNDATA_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ModifyReturnData.
    static ModifyReturnData *(*_allocFcn)();
    static void registerAlloc(ModifyReturnData *(*fn)()) { _allocFcn = fn; }
    static ModifyReturnData *allocate();

    Vector<string> strings;
    Vector<int> ints;
};

#endif
