/*
 * Creates purge records, whose one attribute beyond those of CmdParms is the host list, which
 * starts out empty; allocate() prefers the hook when one is registered.
 */
#include "model/request/PurgeParms.h"

#include "model/core/ContextAttrAccess.h"

PurgeParms *(*PurgeParms::_allocFcn)() = nullptr;

PurgeParms *PurgeParms::allocate() { return _allocFcn ? _allocFcn() : new PurgeParms(); }

PurgeParms::PurgeParms() : hosts(0, 5) {}

PurgeParms::~PurgeParms() {}

namespace {
const ContextAttr kPurgeParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_HOSTS, &PurgeParms::hosts),
};
}  // namespace

const ContextAttrTable PurgeParms::attr_table = {
    kPurgeParmsAttrs, sizeof(kPurgeParmsAttrs) / sizeof(kPurgeParmsAttrs[0]), &CmdParms::attr_table};
