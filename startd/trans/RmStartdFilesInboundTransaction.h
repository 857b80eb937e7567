// RmStartdFilesTx (17): remove the files of a step that ended here; no answer.
#ifndef ZV_STARTD_RMSTARTDFILESINBOUNDTRANSACTION_H
#define ZV_STARTD_RMSTARTDFILESINBOUNDTRANSACTION_H

#include "startd/trans/StepOrder.h"

class RmStartdFilesInboundTransaction : public StepOrder {
public:
    RmStartdFilesInboundTransaction(ZvStream &s, ZvMachine *m) : StepOrder(s, m) {}
    // The purge program runs as an administrator, not only as root.
    PeerPolicy peerPolicy() const override { return PEER_DAEMON_OR_ADMIN; }
    int do_command() override;
};

#endif
