// One instance of a task on one machine.
#ifndef ZV_MODEL_TASKINSTANCE_H
#define ZV_MODEL_TASKINSTANCE_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class CpuUsage;

class TaskInstance : public Context {
public:
    TaskInstance();
    ~TaskInstance() override;

    int sub_type() const override { return ZV_TASKINSTANCE_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created TaskInstance.
    static TaskInstance *(*_allocFcn)();
    static void registerAlloc(TaskInstance *(*fn)()) { _allocFcn = fn; }
    static TaskInstance *allocate();

    // In lists the object is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    enum State {
        INITIAL = 0,
        READY = 1,
        RUNNING = 2,
        ENDED = 3,
        ENDED_REJECTED = 4,
        ENDED_REMOVED = 5,
        ENDED_VACATED = 6,
        ENDED_TERMINATED = 7
    };
    // The instance state at the end of its step, from the step's status code.
    static int endStateFor(int status_code);
    static const char *stateName(int code);

    int index;
    int task_id;
    string machine_name;
    int pid;
    int state_code;
    int exit_status;
    Vector<string> adapter_usages;
    // The CPUs (and their modules) the instance runs on, when its step asked for a resource set;
    // none otherwise. The instance holds a reference on it.
    CpuUsage *cpu_usage;
    void cpuUsage(CpuUsage *u);
    int group_flag;
};

#endif
