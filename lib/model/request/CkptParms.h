// A checkpoint order for a step: its kind, its time limit and flags.
#ifndef ZV_MODEL_CKPTPARMS_H
#define ZV_MODEL_CKPTPARMS_H

#include "model/request/CmdParms.h"
#include "text/zvstring.h"

class ZvLimit;

class CkptParms : public CmdParms {
public:
    CkptParms();
    ~CkptParms() override;

    int sub_type() const override { return ZV_CKPTPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created CkptParms.
    static CkptParms *(*_allocFcn)();
    static void registerAlloc(CkptParms *(*fn)()) { _allocFcn = fn; }
    static CkptParms *allocate();

    enum Type { CONTINUE = 1, END = 2, HOLD = 3, ABORT = 6 };
    static const char *typeName(int t);

    string step_id;
    int ckpt_type;
    ZvLimit *limit;
    int flags;
    string text1;
    string text2;
    // Where the requester waits for the outcome (port -1: nobody waits). A receiving daemon takes
    // the host from the connection, never from here.
    string requester_host;
    int requester_port;
    int admin;
    int wait;
};

#endif
