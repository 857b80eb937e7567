// A hold or release request.
#ifndef ZV_MODEL_ZVHOLDPARMS_H
#define ZV_MODEL_ZVHOLDPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"

// Carries both holds and releases: hold_type selects the action and the four lists name its
// targets.
class ZvHoldParms : public CmdParms {
public:
    ZvHoldParms();
    ~ZvHoldParms() override;

    int sub_type() const override { return ZV_HOLDPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvHoldParms.
    static ZvHoldParms *(*_allocFcn)();
    static void registerAlloc(ZvHoldParms *(*fn)()) { _allocFcn = fn; }
    static ZvHoldParms *allocate();

    enum HoldType { USER_HOLD = 0, SYSTEM_HOLD = 1, RELEASE = 2, MOVE_HOLD = 3 };
    // Points at the member itself, so changes made through it alter this request, and the pointer
    // is valid only while the object lives.
    Vector<string> *userList() override { return &users; }

    int hold_type;
    Vector<string> users;
    Vector<string> hosts;
    Vector<string> steps;
    Vector<string> jobs;
};

#endif
