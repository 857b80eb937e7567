// A cancel request: the users, hosts, steps and jobs it names, and an optional message.
#ifndef ZV_MODEL_ZVCANCELPARMS_H
#define ZV_MODEL_ZVCANCELPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class ZvCancelParms : public CmdParms {
public:
    ZvCancelParms();
    ~ZvCancelParms() override;

    int sub_type() const override { return ZV_CANCELPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvCancelParms.
    static ZvCancelParms *(*_allocFcn)();
    static void registerAlloc(ZvCancelParms *(*fn)()) { _allocFcn = fn; }
    static ZvCancelParms *allocate();

    Vector<string> *userList() override { return &users; }

    Vector<string> users;
    Vector<string> hosts;
    Vector<string> steps;
    Vector<string> jobs;
    string message;
};

#endif
