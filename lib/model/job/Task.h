// A task of a node: its kind (master or parallel), how many, its program and its instances.
#ifndef ZV_MODEL_TASK_H
#define ZV_MODEL_TASK_H

#include "model/core/Context.h"
#include "model/core/ContextList.h"
#include "model/core/LazyList.h"
#include "model/core/LazyVector.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class TaskInstance;
class TaskVars;

ZV_LAZY_LIST_EXTERN(TaskInstance)

class Task : public Context {
public:
    Task();
    ~Task() override;

    int sub_type() const override { return ZV_TASK_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    bool guardedByOwner() const override { return true; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created Task.
    static Task *(*_allocFcn)();
    static void registerAlloc(Task *(*fn)()) { _allocFcn = fn; }
    static Task *allocate();

    // In lists the object is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    enum Type { UNSPECIFIED = 0, MASTER = 1, PARALLEL = 2 };
    bool isMaster() const { return parallelType == MASTER; }
    int numTasks() const { return num_tasks; }
    TaskVars *taskVars() { return task_vars; }
    // Adds or replaces a resource requirement; names compare without regard to case.
    void addResourceReq(const string &name, long long amount);
    // The amount of a requirement, or -1 when the task has none of that name.
    long long resourceReq(const char *name) const;

    string name;
    int index;
    int num_tasks;
    int parallelType;
    TaskVars *task_vars;
    LazyList<TaskInstance> instances;
    LazyVector<string> resource_names;
    LazyVector<long long> resource_amounts;
    LazyVector<int> task_ids;
};

#endif
