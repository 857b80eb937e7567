/*
 * Defines the schedd's performance record, which adds one vector of counts to PerfData and, unlike
 * that base, is encoded through Context.
 */
#include "model/answer/ScheddPerfData.h"

#include "model/core/ContextAttrAccess.h"

ScheddPerfData *(*ScheddPerfData::_allocFcn)() = nullptr;

ScheddPerfData *ScheddPerfData::allocate() { return _allocFcn ? _allocFcn() : new ScheddPerfData(); }

ScheddPerfData::ScheddPerfData() : counts(0, 5) {}

ScheddPerfData::~ScheddPerfData() {}

namespace {
const ContextAttr kScheddPerfDataAttrs[] = {
    ZV_ATTR(ZV_PERF_COUNTS, &ScheddPerfData::counts),
};
}  // namespace

// PerfData's chained table is empty, so counts is the sole attribute.
const ContextAttrTable ScheddPerfData::attr_table = {
    kScheddPerfDataAttrs, sizeof(kScheddPerfDataAttrs) / sizeof(kScheddPerfDataAttrs[0]),
    &PerfData::attr_table};
