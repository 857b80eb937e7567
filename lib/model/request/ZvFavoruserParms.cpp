/*
 * Provides creation, defaults and the attribute table for the request that favours or unfavours
 * users.
 */
#include "model/request/ZvFavoruserParms.h"

#include "model/core/ContextAttrAccess.h"

ZvFavoruserParms *(*ZvFavoruserParms::_allocFcn)() = nullptr;

ZvFavoruserParms *ZvFavoruserParms::allocate() { return _allocFcn ? _allocFcn() : new ZvFavoruserParms(); }

// The 0 is FAVOR; UNFAVOR has to be set explicitly, since no value here stands for an unset type.
ZvFavoruserParms::ZvFavoruserParms() : favor_type(0), users(0, 5) {}

ZvFavoruserParms::~ZvFavoruserParms() {}

namespace {
const ContextAttr kZvFavoruserParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_FAVOR_TYPE, &ZvFavoruserParms::favor_type),
    ZV_ATTR(ZV_CMD_USERS, &ZvFavoruserParms::users),
};
}  // namespace

const ContextAttrTable ZvFavoruserParms::attr_table = {
    kZvFavoruserParmsAttrs, sizeof(kZvFavoruserParmsAttrs) / sizeof(kZvFavoruserParmsAttrs[0]),
    &CmdParms::attr_table};
