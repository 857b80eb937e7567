// QueryRgmStatCmd (97) from the commands: the workload-manager statistics of a step. Resources are
// not enforced by this daemon, so a statistics request is answered 3 (not enforced) and any other
// request 1 (not valid); a code is followed by an empty record.
#ifndef ZV_STARTD_RGMSTATCOMMAND_H
#define ZV_STARTD_RGMSTATCOMMAND_H

#include "startd/trans/InboundStartd.h"

class RgmStatCommand : public InboundStartd {
public:
    RgmStatCommand(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;
};

#endif
