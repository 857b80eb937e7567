/*
 * Stores the program a task runs and lists its members by attribute code for Context. Objects come
 * from allocate(), which uses the registered function when there is one, so registration has to
 * happen before the first task is built: the Task constructor calls it.
 */
#include "model/job/TaskVars.h"

#include "model/core/ContextAttrAccess.h"

TaskVars *(*TaskVars::_allocFcn)() = nullptr;

TaskVars *TaskVars::allocate() { return _allocFcn ? _allocFcn() : new TaskVars(); }

TaskVars::TaskVars() : execSize(0), executable_index(0) {}

TaskVars::~TaskVars() {}

namespace {
// Each line holds two rows, and each row binds one code to one member. The executable and its task
// counterpart have separate codes, so neither overwrites the other.
const ContextAttr kTaskVarsAttrs[] = {
    ZV_ATTR(ZV_TV_EXECUTABLE, &TaskVars::executable),  ZV_ATTR(ZV_TV_ARGUMENTS, &TaskVars::execArgs),
    ZV_ATTR(ZV_TV_BASE, &TaskVars::execBase),          ZV_ATTR(ZV_TV_PATH, &TaskVars::execPath),
    ZV_ATTR(ZV_TV_TASK_EXEC, &TaskVars::taskExec),     ZV_ATTR(ZV_TV_TASK_ARGS, &TaskVars::taskExecArgs),
    ZV_ATTR(ZV_TV_TASK_BASE, &TaskVars::taskExecBase), ZV_ATTR(ZV_TV_TASK_PATH, &TaskVars::taskExecPath),
    ZV_ATTR(ZV_TV_SIZE, &TaskVars::execSize),          ZV_ATTR(ZV_TV_INDEX, &TaskVars::executable_index),
};
}  // namespace

const ContextAttrTable TaskVars::attr_table = {kTaskVarsAttrs,
                                               sizeof(kTaskVarsAttrs) / sizeof(kTaskVarsAttrs[0]), nullptr};
