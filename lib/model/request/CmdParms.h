// The base of every command's parameter record: who asks, for which transaction, and the check
// words that seal the record.
#ifndef ZV_MODEL_CMDPARMS_H
#define ZV_MODEL_CMDPARMS_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class RemoteCmdParms;

class CmdParms : public Context {
public:
    CmdParms();
    ~CmdParms() override;

    int sub_type() const override { return ZV_CMDPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created CmdParms.
    static CmdParms *(*_allocFcn)();
    static void registerAlloc(CmdParms *(*fn)()) { _allocFcn = fn; }
    static CmdParms *allocate();

    enum { DAEMON_INFO = 0x80 };
    void setRemoteParms(RemoteCmdParms *r);
    // The per-type user list (cancel, hold and query records), or none.
    virtual Vector<string> *userList() { return nullptr; }
    // A readable dump of the record for logs.
    virtual string &printData(string &s);

    int cmd_type;
    int cmd_number;
    string user_name;
    int user_id;
    int request_time;
    Vector<int> check_words;
    RemoteCmdParms *remote_parms;
    int data_mask;
};

#endif
