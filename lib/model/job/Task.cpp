/*
 * Describes a task, owns a reference on its TaskVars from construction to destruction, and keeps
 * its resource requirements. These sit in two parallel vectors, where a name and its amount share
 * an index, so both must change together.
 */
#include "model/job/Task.h"

#include "model/core/ContextAttrAccess.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "util/zvtext.h"

ZV_LAZY_LIST_MAKE(TaskInstance)

Task *(*Task::_allocFcn)() = nullptr;

Task *Task::allocate() { return _allocFcn ? _allocFcn() : new Task(); }

// The reference taken here is the one the destructor gives back. A new task counts as one instance
// until told otherwise.
Task::Task() : index(0), num_tasks(1), parallelType(0), task_vars(TaskVars::allocate()) {
    task_vars->get_ref(nullptr);
}

Task::~Task() {
    if (task_vars) task_vars->rel_ref(nullptr);
}

namespace {
const ContextAttr kTaskAttrs[] = {
    ZV_ATTR(ZV_TASK_NAME, &Task::name),
    ZV_ATTR(ZV_TASK_INDEX, &Task::index),
    ZV_ATTR(ZV_TASK_NUM_TASKS, &Task::num_tasks),
    ZV_ATTR(ZV_TASK_MASTER, &Task::parallelType),
    ZV_ATTR_LIST(ZV_TASK_VARS, &Task::task_vars),
    ZV_ATTR_LIST(ZV_TASK_INSTANCES, &Task::instances),
    ZV_ATTR(ZV_TASK_RESOURCE_REQS, &Task::resource_names),
    ZV_ATTR(ZV_TASK_RESOURCE_AMOUNTS, &Task::resource_amounts),
    ZV_ATTR(ZV_TASK_IDS, &Task::task_ids),
};
}  // namespace

const ContextAttrTable Task::attr_table = {kTaskAttrs, sizeof(kTaskAttrs) / sizeof(kTaskAttrs[0]), nullptr};

// A repeated name overwrites its amount and does not add to it: 4 and then 6 leaves 6.
void Task::addResourceReq(const string &name, long long amount) {
    for (int i = 0; i < resource_names.size(); i++)
        if (stricmp(resource_names[i].c_str(), name.c_str()) == 0) {
            resource_amounts.edit()[i] = amount;
            return;
        }
    resource_names.insert(name);
    resource_amounts.edit()[resource_names.size() - 1] = amount;
}

// A name whose amount is missing gives 0, which differs from -1 for a name that is not there. The
// size test is needed because the two vectors are separate attributes and may differ in length.
long long Task::resourceReq(const char *name) const {
    for (int i = 0; i < resource_names.size(); i++)
        if (stricmp(resource_names[i].c_str(), name) == 0)
            return i < resource_amounts.size() ? resource_amounts[i] : 0;
    return -1;
}
