/*
 * Creates resource limits, maps their fields to attribute numbers and names them. allocate() goes
 * through one function pointer shared by the whole program, so a subclass has to be registered
 * before the first limit is made. The table covers what the limit is, and setLabels() derives
 * label and units from the resource code.
 */
#include "model/job/ZvLimit.h"

#include "model/core/ContextAttrAccess.h"

ZvLimit *(*ZvLimit::_allocFcn)() = nullptr;

ZvLimit *ZvLimit::allocate() { return _allocFcn ? _allocFcn() : new ZvLimit(); }

// Resource 0 equals CPU, yet label and units stay empty here until setLabels() runs.
ZvLimit::ZvLimit() : resource(0), hard(-1), soft(-1), used(0), used_soft(0) {}

ZvLimit::~ZvLimit() {}

namespace {
// used and used_soft have no entry, so this table does not expose them.
const ContextAttr kZvLimitAttrs[] = {
    ZV_ATTR(ZV_LIMIT_RESOURCE, &ZvLimit::resource), ZV_ATTR(ZV_LIMIT_HARD, &ZvLimit::hard),
    ZV_ATTR(ZV_LIMIT_SOFT, &ZvLimit::soft),         ZV_ATTR(ZV_LIMIT_NAME, &ZvLimit::label),
    ZV_ATTR(ZV_LIMIT_UNITS, &ZvLimit::units),
};
}  // namespace

const ContextAttrTable ZvLimit::attr_table = {kZvLimitAttrs, sizeof(kZvLimitAttrs) / sizeof(kZvLimitAttrs[0]),
                                              nullptr};

void ZvLimit::setLabels() {
    switch (resource) {
        case CPU:
            label = "cpuLimit";
            units = "seconds";
            break;
        case CORE:
            label = "coreLimit";
            units = "bytes";
            break;
        case DATA:
            label = "dataLimit";
            units = "bytes";
            break;
        case FILE_SIZE:
            label = "fileLimit";
            units = "bytes";
            break;
        case RSS:
            label = "rssLimit";
            units = "bytes";
            break;
        case STACK:
            label = "stackLimit";
            units = "bytes";
            break;
        case STEP_CPU:
            label = "stepCpuLimit";
            units = "seconds";
            break;
        case TASK_CPU:
            label = "taskCpuLimit";
            units = "seconds";
            break;
        case WALL_CLOCK:
            label = "wallClockLimit";
            units = "seconds";
            break;
        case CKPT_TIME:
            label = "ckptTimeLimit";
            units = "seconds";
            break;
        // Codes 7 to 12, for example, have no case and end here without a unit.
        default:
            label = "limit";
            units = "";
            break;
    }
}
