// One resource limit of a step: the resource code, hard and soft values (-1 none) and labels.
#ifndef ZV_MODEL_ZVLIMIT_H
#define ZV_MODEL_ZVLIMIT_H

#include "model/core/Context.h"
#include "text/zvstring.h"

class ZvLimit : public Context {
public:
    ZvLimit();
    ~ZvLimit() override;

    int sub_type() const override { return ZV_LIMIT_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    bool guardedByOwner() const override { return true; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvLimit.
    static ZvLimit *(*_allocFcn)();
    static void registerAlloc(ZvLimit *(*fn)()) { _allocFcn = fn; }
    static ZvLimit *allocate();

    // In lists the object is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    // Resource codes of the limits a step carries.
    enum Resource {
        CPU = 0,
        CORE = 1,
        DATA = 2,
        FILE_SIZE = 3,
        RSS = 4,
        STACK = 5,
        STEP_CPU = 6,
        TASK_CPU = 13,
        WALL_CLOCK = 14,
        CKPT_TIME = 15
    };
    explicit ZvLimit(int res) : ZvLimit() {
        resource = res;
        setLabels();
    }
    // Fills the label and units from the resource code.
    void setLabels();

    int resource;
    long long hard;
    long long soft;
    string label;
    string units;
    long long used;
    long long used_soft;
};

#endif
