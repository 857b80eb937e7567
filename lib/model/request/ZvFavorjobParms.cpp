/*
 * Provides creation, defaults and the attribute table for the request that favours or unfavours
 * steps and jobs.
 */
#include "model/request/ZvFavorjobParms.h"

#include "model/core/ContextAttrAccess.h"

ZvFavorjobParms *(*ZvFavorjobParms::_allocFcn)() = nullptr;

ZvFavorjobParms *ZvFavorjobParms::allocate() { return _allocFcn ? _allocFcn() : new ZvFavorjobParms(); }

// favor_type 0 equals FAVOR, so a request whose type is not set afterwards asks to favour, not to
// unfavour.
ZvFavorjobParms::ZvFavorjobParms() : favor_type(0), steps(0, 5), jobs(0, 5) {}

ZvFavorjobParms::~ZvFavorjobParms() {}

namespace {
const ContextAttr kZvFavorjobParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_FAVOR_TYPE, &ZvFavorjobParms::favor_type),
    ZV_ATTR(ZV_CMD_STEPS, &ZvFavorjobParms::steps),
    ZV_ATTR(ZV_CMD_JOBS, &ZvFavorjobParms::jobs),
};
}  // namespace

const ContextAttrTable ZvFavorjobParms::attr_table = {
    kZvFavorjobParmsAttrs, sizeof(kZvFavorjobParmsAttrs) / sizeof(kZvFavorjobParmsAttrs[0]),
    &CmdParms::attr_table};
