/*
 * Defines a checkpoint answer with no attributes of its own, created through a replaceable
 * allocator.
 */
#include "model/answer/CkptReturnData.h"

#include "model/core/ContextAttrAccess.h"

CkptReturnData *(*CkptReturnData::_allocFcn)() = nullptr;

CkptReturnData *CkptReturnData::allocate() { return _allocFcn ? _allocFcn() : new CkptReturnData(); }

CkptReturnData::CkptReturnData() {}

CkptReturnData::~CkptReturnData() {}

namespace {
const ContextAttr kCkptReturnDataAttrs[] = {};
}  // namespace

// The count comes out as 0, so the attributes are those of the chained ReturnData table.
const ContextAttrTable CkptReturnData::attr_table = {
    kCkptReturnDataAttrs, sizeof(kCkptReturnDataAttrs) / sizeof(kCkptReturnDataAttrs[0]),
    &ReturnData::attr_table};
