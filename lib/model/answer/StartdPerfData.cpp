/*
 * Binds counts to its attribute number, so Context encodes and decodes it by table.
 */
#include "model/answer/StartdPerfData.h"

#include "model/core/ContextAttrAccess.h"

StartdPerfData *(*StartdPerfData::_allocFcn)() = nullptr;

StartdPerfData *StartdPerfData::allocate() { return _allocFcn ? _allocFcn() : new StartdPerfData(); }

StartdPerfData::StartdPerfData() : counts(0, 5) {}

StartdPerfData::~StartdPerfData() {}

namespace {
// A Vector has no plain kind, so put and take are null and the value goes through fetch and
// insert.
const ContextAttr kStartdPerfDataAttrs[] = {
    ZV_ATTR(ZV_PERF_COUNTS, &StartdPerfData::counts),
};
}  // namespace

// Base rows are encoded before these.
const ContextAttrTable StartdPerfData::attr_table = {
    kStartdPerfDataAttrs, sizeof(kStartdPerfDataAttrs) / sizeof(kStartdPerfDataAttrs[0]),
    &PerfData::attr_table};
