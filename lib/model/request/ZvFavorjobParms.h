// Favour or unfavour the steps and jobs named.
#ifndef ZV_MODEL_ZVFAVORJOBPARMS_H
#define ZV_MODEL_ZVFAVORJOBPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"

class ZvFavorjobParms : public CmdParms {
public:
    ZvFavorjobParms();
    ~ZvFavorjobParms() override;

    int sub_type() const override { return ZV_FAVORJOBPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvFavorjobParms.
    static ZvFavorjobParms *(*_allocFcn)();
    static void registerAlloc(ZvFavorjobParms *(*fn)()) { _allocFcn = fn; }
    static ZvFavorjobParms *allocate();

    enum FavorType { FAVOR = 0, UNFAVOR = 1 };

    int favor_type;
    Vector<string> steps;
    Vector<string> jobs;
};

#endif
