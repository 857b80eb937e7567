// A preempt or resume request: by whom, how, and which steps.
#ifndef ZV_MODEL_ZVPREEMPTPARMS_H
#define ZV_MODEL_ZVPREEMPTPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class ZvPreemptParms : public CmdParms {
public:
    ZvPreemptParms();
    ~ZvPreemptParms() override;

    int sub_type() const override { return ZV_PREEMPTPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvPreemptParms.
    static ZvPreemptParms *(*_allocFcn)();
    static void registerAlloc(ZvPreemptParms *(*fn)()) { _allocFcn = fn; }
    static ZvPreemptParms *allocate();

    enum Type { PREEMPT = 0, RESUME = 1, SYSTEM = 2 };
    enum Method { SUSPEND = 0, VACATE = 1, REMOVE = 2, SYSTEM_HOLD = 3, USER_HOLD = 4 };
    static const char *preemptMethodName(int m);

    int preempt_type;
    int preempt_method;
    Vector<string> users;
    Vector<string> hosts;
    Vector<string> steps;
    Vector<string> jobs;
    string single_step;
    int single_count;
};

#endif
