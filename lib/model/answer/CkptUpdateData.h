// A report on a step's checkpoint: requested, started, ended or failed to start.
#ifndef ZV_MODEL_CKPTUPDATEDATA_H
#define ZV_MODEL_CKPTUPDATEDATA_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class RemoteCmdParms;
class Step;

class CkptUpdateData : public Context {
public:
    CkptUpdateData();
    ~CkptUpdateData() override;

    int sub_type() const override { return ZV_CKPTUPDATE_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created CkptUpdateData.
    static CkptUpdateData *(*_allocFcn)();
    static void registerAlloc(CkptUpdateData *(*fn)()) { _allocFcn = fn; }
    static CkptUpdateData *allocate();

    // In lists the object is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    enum Event { REQUEST = 0, STARTED = 1, ENDED_FAILURE = 2, ENDED = 3, START_FAILED = 4 };
    // The start keeps its time in the step; the end takes the step out of checkpointing.
    virtual bool processCkptStart(Step *s);
    virtual bool processCkptEnd(Step *s);
    virtual bool processCkptStartFail(Step *) { return false; }
    virtual bool requestCkpt(Step *) { return true; }
    // Hands the report to the hook of its event.
    bool processData(Step *s);
    const char *eventName() const;
    // The report's fields of a decoded record, taken into a program's own subclass.
    void copyReport(const CkptUpdateData &o);

    string step_id;
    int event;
    int start_time;
    int end_time;
    int rc;
    Vector<int> errors;
    string message;
    int accepted;
    int wait;
    string text1;
    string text2;
    RemoteCmdParms *remote_parms;
};

#endif
