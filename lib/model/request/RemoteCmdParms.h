// The relay parameters of a command issued in another cluster: where it came from and where its
// answer goes.
#ifndef ZV_MODEL_REMOTECMDPARMS_H
#define ZV_MODEL_REMOTECMDPARMS_H

#include "model/core/Context.h"
#include "text/zvstring.h"

class RemoteCmdParms : public Context {
public:
    RemoteCmdParms();
    ~RemoteCmdParms() override;

    int sub_type() const override { return ZV_REMOTECMDPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created RemoteCmdParms.
    static RemoteCmdParms *(*_allocFcn)();
    static void registerAlloc(RemoteCmdParms *(*fn)()) { _allocFcn = fn; }
    static RemoteCmdParms *allocate();

    // In lists the object is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    // A copy for relaying: the command, the target host and the further part stay at their defaults.
    RemoteCmdParms *copyForRelay() const;

    int Cmd;
    string LocalCluster;
    string RemoteCluster;
    string LocalSchedd;
    string RemoteSchedd;
    string OrigHost;
    int SocketPort;
    string TargetHost;
    string Further;
    // Chosen at random by the issuing command; its answers carry it, and it takes no others.
    string Token;
};

#endif
