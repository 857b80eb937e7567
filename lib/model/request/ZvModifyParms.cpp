/*
 * Sets up the modify request and its attribute table, and fills and reads its paired lists of
 * types and values.
 */
#include "model/request/ZvModifyParms.h"

#include "model/core/ContextAttrAccess.h"

ZvModifyParms *(*ZvModifyParms::_allocFcn)() = nullptr;

ZvModifyParms *ZvModifyParms::allocate() { return _allocFcn ? _allocFcn() : new ZvModifyParms(); }

ZvModifyParms::ZvModifyParms() : modify_types(0, 5), modify_values(0, 5), names(0, 5), steps(0, 5) {}

ZvModifyParms::~ZvModifyParms() {}

namespace {
const ContextAttr kZvModifyParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_MODIFY_TYPES, &ZvModifyParms::modify_types),
    ZV_ATTR(ZV_CMD_MODIFY_VALUES, &ZvModifyParms::modify_values),
    ZV_ATTR(ZV_CMD_USERS, &ZvModifyParms::names),
    ZV_ATTR(ZV_CMD_STEPS, &ZvModifyParms::steps),
    ZV_ATTR(ZV_CMD_TEXT, &ZvModifyParms::text),
};
}  // namespace

const ContextAttrTable ZvModifyParms::attr_table = {
    kZvModifyParmsAttrs, sizeof(kZvModifyParmsAttrs) / sizeof(kZvModifyParmsAttrs[0]), &CmdParms::attr_table};

// Inserting into both lists together keeps them paired by index. The type is stored with its flag
// bits, which code() masks off: 0x10003 gives 3.
void ZvModifyParms::addValue(int type, const string &v) {
    modify_types.insert(type);
    modify_values.insert(v);
}

// Returns null for an index out of range, so with two values value(2) is null.
Element *ZvModifyParms::value(int i) const {
    if (i < 0 || i >= modify_values.size()) return nullptr;
    return Element::allocate_string(modify_values[i]);
}
