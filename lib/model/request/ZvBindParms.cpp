/*
 * Gives the bind request its allocation hook, empty starting state and attribute table, which
 * links up to the CmdParms table.
 */
#include "model/request/ZvBindParms.h"

#include "model/core/ContextAttrAccess.h"

ZvBindParms *(*ZvBindParms::_allocFcn)() = nullptr;

ZvBindParms *ZvBindParms::allocate() { return _allocFcn ? _allocFcn() : new ZvBindParms(); }

// unbind is a plain int and would be indeterminate without the 0; reservation_id starts empty
// through its own constructor.
ZvBindParms::ZvBindParms() : jobs(0, 5), steps(0, 5), unbind(0) {}

ZvBindParms::~ZvBindParms() {}

namespace {
const ContextAttr kZvBindParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_JOBS, &ZvBindParms::jobs),
    ZV_ATTR(ZV_CMD_STEPS, &ZvBindParms::steps),
    ZV_ATTR(ZV_CMD_RES_ID, &ZvBindParms::reservation_id),
    ZV_ATTR(ZV_CMD_UNBIND, &ZvBindParms::unbind),
};
}  // namespace

const ContextAttrTable ZvBindParms::attr_table = {
    kZvBindParmsAttrs, sizeof(kZvBindParmsAttrs) / sizeof(kZvBindParmsAttrs[0]), &CmdParms::attr_table};
