// A move of a job to another cluster.
#ifndef ZV_MODEL_ZVMOVEJOBPARMS_H
#define ZV_MODEL_ZVMOVEJOBPARMS_H

#include "model/request/CmdParms.h"
#include "text/zvstring.h"

class ZvMoveJobParms : public CmdParms {
public:
    ZvMoveJobParms();
    ~ZvMoveJobParms() override;

    int sub_type() const override { return ZV_MOVEJOBPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvMoveJobParms.
    static ZvMoveJobParms *(*_allocFcn)();
    static void registerAlloc(ZvMoveJobParms *(*fn)()) { _allocFcn = fn; }
    static ZvMoveJobParms *allocate();

    string job_id;
    string target_cluster;
};

#endif
