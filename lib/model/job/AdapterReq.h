// A network statement of a step: adapter or network name, protocol, subsystem (0 IP, 1 US), sharing,
// instances and the communication level.
#ifndef ZV_MODEL_ADAPTERREQ_H
#define ZV_MODEL_ADAPTERREQ_H

#include "model/core/Context.h"
#include "text/zvstring.h"

class AdapterReq : public Context {
public:
    AdapterReq();
    ~AdapterReq() override;

    int sub_type() const override { return ZV_ADAPTERREQ_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created AdapterReq.
    static AdapterReq *(*_allocFcn)();
    static void registerAlloc(AdapterReq *(*fn)()) { _allocFcn = fn; }
    static AdapterReq *allocate();

    // In lists the object is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    enum Subsystem { IP = 0, US = 1 };
    // COMM_LEVEL_NONE: the statement gave no level (only user-space statements take one).
    enum CommLevel { COMM_LEVEL_NONE = -1, LOW = 0, AVERAGE = 1, HIGH = 2 };

    string name;
    string protocol;
    int subsystem;
    int sharing;
    int instances;
    int rcxt_blocks;
    int mpl_id;
    int comm_level;
    // Adapters that took the requirement on in the current service question; never sent.
    int satisfied = 0;

    // "(network,protocol,mode,sharing[,level],instances=n)" for the listings; written into out.
    string &format(string &out) const;
};

#endif
