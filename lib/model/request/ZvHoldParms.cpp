/*
 * Sets up the hold request: hook-based creation, a default type with empty target lists, and the
 * table of its attributes.
 */
#include "model/request/ZvHoldParms.h"

#include "model/core/ContextAttrAccess.h"

ZvHoldParms *(*ZvHoldParms::_allocFcn)() = nullptr;

ZvHoldParms *ZvHoldParms::allocate() { return _allocFcn ? _allocFcn() : new ZvHoldParms(); }

// hold_type 0 equals USER_HOLD, so a request left at its defaults is a user hold; a release needs
// hold_type set to 2.
ZvHoldParms::ZvHoldParms() : hold_type(0), users(0, 5), hosts(0, 5), steps(0, 5), jobs(0, 5) {}

ZvHoldParms::~ZvHoldParms() {}

namespace {
const ContextAttr kZvHoldParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_HOLD_TYPE, &ZvHoldParms::hold_type), ZV_ATTR(ZV_CMD_USERS, &ZvHoldParms::users),
    ZV_ATTR(ZV_CMD_HOSTS, &ZvHoldParms::hosts),         ZV_ATTR(ZV_CMD_STEPS, &ZvHoldParms::steps),
    ZV_ATTR(ZV_CMD_JOBS, &ZvHoldParms::jobs),
};
}  // namespace

const ContextAttrTable ZvHoldParms::attr_table = {
    kZvHoldParmsAttrs, sizeof(kZvHoldParmsAttrs) / sizeof(kZvHoldParmsAttrs[0]), &CmdParms::attr_table};
