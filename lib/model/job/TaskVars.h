// The program a task runs: executable, its arguments and the parts of its path.
#ifndef ZV_MODEL_TASKVARS_H
#define ZV_MODEL_TASKVARS_H

#include "model/core/Context.h"
#include "model/core/LazyText.h"
#include "text/zvstring.h"

class TaskVars : public Context {
public:
    TaskVars();
    ~TaskVars() override;

    int sub_type() const override { return ZV_TASKVARS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created TaskVars.
    static TaskVars *(*_allocFcn)();
    static void registerAlloc(TaskVars *(*fn)()) { _allocFcn = fn; }
    static TaskVars *allocate();

    string executable;
    LazyText execArgs;
    string execBase;
    string execPath;
    LazyText taskExec;
    LazyText taskExecArgs;
    LazyText taskExecBase;
    LazyText taskExecPath;
    long long execSize;
    int executable_index;
};

#endif
