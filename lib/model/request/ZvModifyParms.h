// A modification of a step: the keyword code (with flag bits) and its value.
#ifndef ZV_MODEL_ZVMODIFYPARMS_H
#define ZV_MODEL_ZVMODIFYPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class ZvModifyParms : public CmdParms {
public:
    ZvModifyParms();
    ~ZvModifyParms() override;

    int sub_type() const override { return ZV_MODIFYPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvModifyParms.
    static ZvModifyParms *(*_allocFcn)();
    static void registerAlloc(ZvModifyParms *(*fn)()) { _allocFcn = fn; }
    static ZvModifyParms *allocate();

    enum Code {
        EXECUTION_FACTOR = 0,
        CONSUMABLE_CPUS = 1,
        CONSUMABLE_MEMORY = 2,
        WCLIMIT_ADD_MIN = 3,
        JOB_CLASS = 4,
        ACCOUNT_NO = 5,
        PREEMPTABLE = 6,
        SYSPRIO = 7
    };
    // The answer's result code for a change made at the central manager that its job queue
    // daemon did not confirm storing in time.
    // UNKNOWN_CLASS: the class asked for is not one the configuration defines.
    enum Result { NOT_CONFIRMED = -22, UNKNOWN_CLASS = -23 };
    enum FlagBits { GANG = 0x1000, HARD_WALL_EXTENDED = 0x10000, SOFT_WALL_EXTENDED = 0x100000 };
    // The code without its flag bits.
    int code() const { return modify_types.size() ? (modify_types[0] & 0xfff) : -1; }
    // Values travel as text; the element answers to_int, to_int64 and to_string.
    void addValue(int type, const string &value);
    Element *value(int i) const;

    Vector<int> modify_types;
    Vector<string> modify_values;
    Vector<string> names;
    Vector<string> steps;
    string text;
};

#endif
