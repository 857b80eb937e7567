// 21: a list of machines to write off; the steps running there are reported to their job queue
// daemons (one MachineDown per step, naming every listed machine it ran on). No answer.
#ifndef ZV_CM_CLEANMACHCOMMAND_H
#define ZV_CM_CLEANMACHCOMMAND_H

#include "fwork/InboundTransAction.h"

class CleanMachCommand : public InboundTransAction {
public:
    CleanMachCommand(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    ~CleanMachCommand() override;
    PeerPolicy peerPolicy() const override { return PEER_DAEMON_OR_ADMIN; }
    int do_command() override;
};

#endif
