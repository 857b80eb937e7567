// Favour or unfavour the users named.
#ifndef ZV_MODEL_ZVFAVORUSERPARMS_H
#define ZV_MODEL_ZVFAVORUSERPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"

class ZvFavoruserParms : public CmdParms {
public:
    ZvFavoruserParms();
    ~ZvFavoruserParms() override;

    int sub_type() const override { return ZV_FAVORUSERPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvFavoruserParms.
    static ZvFavoruserParms *(*_allocFcn)();
    static void registerAlloc(ZvFavoruserParms *(*fn)()) { _allocFcn = fn; }
    static ZvFavoruserParms *allocate();

    enum FavorType { FAVOR = 0, UNFAVOR = 1 };

    int favor_type;
    Vector<string> users;
};

#endif
