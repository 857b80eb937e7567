/*
 * Backs the cancel request: allocation through an optional hook, empty target lists, and the table
 * linking attribute numbers to members.
 */
#include "model/request/ZvCancelParms.h"

#include "model/core/ContextAttrAccess.h"

// Null is set by constant initialisation, before constructors of static objects run, so a
// registration made that early is not overwritten.
ZvCancelParms *(*ZvCancelParms::_allocFcn)() = nullptr;

ZvCancelParms *ZvCancelParms::allocate() { return _allocFcn ? _allocFcn() : new ZvCancelParms(); }

ZvCancelParms::ZvCancelParms() : users(0, 5), hosts(0, 5), steps(0, 5), jobs(0, 5) {}

ZvCancelParms::~ZvCancelParms() {}

namespace {
const ContextAttr kZvCancelParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_USERS, &ZvCancelParms::users),     ZV_ATTR(ZV_CMD_HOSTS, &ZvCancelParms::hosts),
    ZV_ATTR(ZV_CMD_STEPS, &ZvCancelParms::steps),     ZV_ATTR(ZV_CMD_JOBS, &ZvCancelParms::jobs),
    ZV_ATTR(ZV_CMD_MESSAGE, &ZvCancelParms::message),
};
}  // namespace

const ContextAttrTable ZvCancelParms::attr_table = {
    kZvCancelParmsAttrs, sizeof(kZvCancelParmsAttrs) / sizeof(kZvCancelParmsAttrs[0]), &CmdParms::attr_table};
