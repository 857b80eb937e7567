/*
 * Creates relay records, describes their attributes and makes the reduced copy used for passing a
 * command on. A CmdParms can hold such a record through its remote_parms pointer.
 */
#include "model/request/RemoteCmdParms.h"

#include "model/core/ContextAttrAccess.h"

RemoteCmdParms *(*RemoteCmdParms::_allocFcn)() = nullptr;

RemoteCmdParms *RemoteCmdParms::allocate() { return _allocFcn ? _allocFcn() : new RemoteCmdParms(); }

RemoteCmdParms::RemoteCmdParms() : Cmd(-1), SocketPort(-1) {}

RemoteCmdParms::~RemoteCmdParms() {}

namespace {
const ContextAttr kRemoteCmdParmsAttrs[] = {
    ZV_ATTR(ZV_RCP_CMD, &RemoteCmdParms::Cmd),
    ZV_ATTR(ZV_RCP_LOCAL_CLUSTER, &RemoteCmdParms::LocalCluster),
    ZV_ATTR(ZV_RCP_REMOTE_CLUSTER, &RemoteCmdParms::RemoteCluster),
    ZV_ATTR(ZV_RCP_LOCAL_SCHEDD, &RemoteCmdParms::LocalSchedd),
    ZV_ATTR(ZV_RCP_REMOTE_SCHEDD, &RemoteCmdParms::RemoteSchedd),
    ZV_ATTR(ZV_RCP_ORIG_HOST, &RemoteCmdParms::OrigHost),
    ZV_ATTR(ZV_RCP_SOCKET_PORT, &RemoteCmdParms::SocketPort),
    ZV_ATTR(ZV_RCP_TARGET_HOST, &RemoteCmdParms::TargetHost),
    ZV_ATTR(ZV_RCP_FURTHER, &RemoteCmdParms::Further),
    ZV_ATTR(ZV_RCP_TOKEN, &RemoteCmdParms::Token),
};
}  // namespace

// There is no parent table, because this class derives from Context directly and not from
// CmdParms.
const ContextAttrTable RemoteCmdParms::attr_table = {
    kRemoteCmdParmsAttrs, sizeof(kRemoteCmdParmsAttrs) / sizeof(kRemoteCmdParmsAttrs[0]), nullptr};

RemoteCmdParms *RemoteCmdParms::copyForRelay() const {
    // Going through allocate() gives the copy the program's own subclass too. Cmd therefore keeps
    // whatever that allocation sets, -1 by default. No reference is taken here, so that is left to
    // the caller.
    RemoteCmdParms *r = RemoteCmdParms::allocate();
    r->LocalCluster = LocalCluster;
    r->RemoteCluster = RemoteCluster;
    r->LocalSchedd = LocalSchedd;
    r->RemoteSchedd = RemoteSchedd;
    r->OrigHost = OrigHost;
    r->SocketPort = SocketPort;
    r->Token = Token;
    return r;
}
