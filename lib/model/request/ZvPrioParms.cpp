/*
 * Sets up the priority change request and the table of its attributes.
 */
#include "model/request/ZvPrioParms.h"

#include "model/core/ContextAttrAccess.h"

ZvPrioParms *(*ZvPrioParms::_allocFcn)() = nullptr;

ZvPrioParms *ZvPrioParms::allocate() { return _allocFcn ? _allocFcn() : new ZvPrioParms(); }

// Type 0 is ABSOLUTE, so the defaults together mean a priority of exactly 0, not "no change"; that
// would be RELATIVE with 0.
ZvPrioParms::ZvPrioParms() : prio_type(0), prio_value(0), steps(0, 5), jobs(0, 5) {}

ZvPrioParms::~ZvPrioParms() {}

namespace {
const ContextAttr kZvPrioParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_PRIO_TYPE, &ZvPrioParms::prio_type),
    ZV_ATTR(ZV_CMD_PRIO_VALUE, &ZvPrioParms::prio_value),
    ZV_ATTR(ZV_CMD_STEPS, &ZvPrioParms::steps),
    ZV_ATTR(ZV_CMD_JOBS, &ZvPrioParms::jobs),
};
}  // namespace

const ContextAttrTable ZvPrioParms::attr_table = {
    kZvPrioParmsAttrs, sizeof(kZvPrioParmsAttrs) / sizeof(kZvPrioParmsAttrs[0]), &CmdParms::attr_table};
