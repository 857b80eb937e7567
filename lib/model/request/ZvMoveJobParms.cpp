/*
 * Sets up the job move request and the table for its two string attributes.
 */
#include "model/request/ZvMoveJobParms.h"

#include "model/core/ContextAttrAccess.h"

ZvMoveJobParms *(*ZvMoveJobParms::_allocFcn)() = nullptr;

ZvMoveJobParms *ZvMoveJobParms::allocate() { return _allocFcn ? _allocFcn() : new ZvMoveJobParms(); }

// Both members are strings and start empty by themselves; a plain int added later would need an
// initialiser here.
ZvMoveJobParms::ZvMoveJobParms() {}

ZvMoveJobParms::~ZvMoveJobParms() {}

namespace {
const ContextAttr kZvMoveJobParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_JOB_ID, &ZvMoveJobParms::job_id),
    ZV_ATTR(ZV_CMD_TARGET_CLUSTER, &ZvMoveJobParms::target_cluster),
};
}  // namespace

const ContextAttrTable ZvMoveJobParms::attr_table = {
    kZvMoveJobParmsAttrs, sizeof(kZvMoveJobParmsAttrs) / sizeof(kZvMoveJobParmsAttrs[0]),
    &CmdParms::attr_table};
