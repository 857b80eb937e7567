/*
 * Defines the modification answer, which adds a text vector and a number vector to the ReturnData
 * fields.
 */
#include "model/answer/ModifyReturnData.h"

#include "model/core/ContextAttrAccess.h"

ModifyReturnData *(*ModifyReturnData::_allocFcn)() = nullptr;

ModifyReturnData *ModifyReturnData::allocate() { return _allocFcn ? _allocFcn() : new ModifyReturnData(); }

ModifyReturnData::ModifyReturnData() : strings(0, 5), ints(0, 5) {}

ModifyReturnData::~ModifyReturnData() {}

namespace {
const ContextAttr kModifyReturnDataAttrs[] = {
    ZV_ATTR(ZV_RD_STRINGS, &ModifyReturnData::strings),
    ZV_ATTR(ZV_RD_INTS, &ModifyReturnData::ints),
};
}  // namespace

// Chaining to ReturnData's table keeps the result code, destination and messages among this
// answer's attributes.
const ContextAttrTable ModifyReturnData::attr_table = {
    kModifyReturnDataAttrs, sizeof(kModifyReturnDataAttrs) / sizeof(kModifyReturnDataAttrs[0]),
    &ReturnData::attr_table};
