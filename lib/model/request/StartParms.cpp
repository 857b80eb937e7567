/*
 * Creates start records that carry a step identifier and six lists, from machines to memory, and
 * describes them as attributes added to those of CmdParms. The lists start out empty, and
 * allocate() uses the registered hook if there is one, otherwise a plain StartParms.
 */
#include "model/request/StartParms.h"

#include "model/core/ContextAttrAccess.h"

StartParms *(*StartParms::_allocFcn)() = nullptr;

StartParms *StartParms::allocate() { return _allocFcn ? _allocFcn() : new StartParms(); }

StartParms::StartParms()
    : machines(0, 5), adapters(0, 5), protocols(0, 5), subsystems(0, 5), windows(0, 5), memory(0, 5) {}

StartParms::~StartParms() {}

namespace {
const ContextAttr kStartParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_STEP_ID, &StartParms::step_id),       ZV_ATTR(ZV_CMD_MACHINES, &StartParms::machines),
    ZV_ATTR(ZV_CMD_ADAPTERS, &StartParms::adapters),     ZV_ATTR(ZV_CMD_PROTOCOLS, &StartParms::protocols),
    ZV_ATTR(ZV_CMD_SUBSYSTEMS, &StartParms::subsystems), ZV_ATTR(ZV_CMD_WINDOWS, &StartParms::windows),
    ZV_ATTR(ZV_CMD_MEMORY, &StartParms::memory),
};
}  // namespace

const ContextAttrTable StartParms::attr_table = {
    kStartParmsAttrs, sizeof(kStartParmsAttrs) / sizeof(kStartParmsAttrs[0]), &CmdParms::attr_table};
