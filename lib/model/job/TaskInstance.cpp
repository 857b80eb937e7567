/*
 * Records where a task instance runs, its process and its state, and translates between status
 * codes, states and state names. The CPU usage is the one member held by reference, and it changes
 * through a single setter that the destructor uses too.
 */
#include "model/job/TaskInstance.h"

#include "model/core/ContextAttrAccess.h"
#include "model/machine/RSetReq.h"

TaskInstance *(*TaskInstance::_allocFcn)() = nullptr;

TaskInstance *TaskInstance::allocate() { return _allocFcn ? _allocFcn() : new TaskInstance(); }

// A pid of -1 means no process yet, and state 0 is INITIAL.
TaskInstance::TaskInstance()
    : index(0),
      task_id(0),
      pid(-1),
      state_code(0),
      exit_status(0),
      adapter_usages(0, 5),
      cpu_usage(nullptr),
      group_flag(0) {}

// Setting null gives up the reference still held on the CPU usage.
TaskInstance::~TaskInstance() { cpuUsage(nullptr); }

// Use this instead of assigning cpu_usage directly, or the reference counts no longer match.
void TaskInstance::cpuUsage(CpuUsage *u) { zvattr::hold(cpu_usage, u); }

namespace {
const ContextAttr kTaskInstanceAttrs[] = {
    ZV_ATTR(ZV_TI_INDEX, &TaskInstance::index),
    ZV_ATTR(ZV_TI_TASK_ID, &TaskInstance::task_id),
    ZV_ATTR(ZV_TI_MACHINE, &TaskInstance::machine_name),
    ZV_ATTR(ZV_TI_PID, &TaskInstance::pid),
    ZV_ATTR(ZV_TI_STATE, &TaskInstance::state_code),
    ZV_ATTR(ZV_TI_EXIT_STATUS, &TaskInstance::exit_status),
    ZV_ATTR(ZV_TI_ADAPTER_USAGES, &TaskInstance::adapter_usages),
    ZV_ATTR(ZV_TI_CPUS, &TaskInstance::cpu_usage),
};
}  // namespace

const ContextAttrTable TaskInstance::attr_table = {
    kTaskInstanceAttrs, sizeof(kTaskInstanceAttrs) / sizeof(kTaskInstanceAttrs[0]), nullptr};

// Codes without a case of their own end as plain ENDED. Code 12 gives ENDED_REJECTED, which is 4,
// and stateName(4) then returns "ENDED_REJECTED".
int TaskInstance::endStateFor(int status_code) {
    switch (status_code) {
        case 13:
            return ENDED_REMOVED;
        case 12:
            return ENDED_REJECTED;
        case 15:
            return ENDED_VACATED;
        case 16:
            return ENDED_TERMINATED;
        default:
            return ENDED;
    }
}

const char *TaskInstance::stateName(int code) {
    // The order must follow the State enum, since the code is the index. A new state also needs
    // the upper bound of 7 raised, or it prints as "UNKNOWN".
    static const char *const names[] = {"INITIAL",       "READY",           "RUNNING",
                                        "ENDED",         "ENDED_REJECTED",  "ENDED_REMOVED",
                                        "ENDED_VACATED", "ENDED_TERMINATED"};
    return code >= 0 && code <= 7 ? names[code] : "UNKNOWN";
}
