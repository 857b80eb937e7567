// 76 and 130 from a parallel step's task daemon: the connection itself goes on to the step's
// starter (with the number), which reads the rest of the request. Only the step's owner or root,
// from one of the step's machines, may hand a connection over.
#ifndef ZV_STARTD_TRANS_PASSOPENSOCKETCOMMAND_H
#define ZV_STARTD_TRANS_PASSOPENSOCKETCOMMAND_H

#include "startd/trans/InboundStartd.h"

class PassOpenSocketCommand : public InboundStartd {
public:
    PassOpenSocketCommand(ZvStream &s, ZvMachine *m, int command = 76)
        : InboundStartd(s, m), command_(command) {}
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;

protected:
    // Whether the authenticated sender may reach the step's starter; logs a refusal.
    bool senderMayReach(StartdStep *step);
    int command_;
};

class SpawnParallelTaskManagerInboundTransaction : public PassOpenSocketCommand {
public:
    SpawnParallelTaskManagerInboundTransaction(ZvStream &s, ZvMachine *m)
        : PassOpenSocketCommand(s, m, 130) {}
};

// 92 from one of the daemon's starters: windows of a switch adapter could not be cleaned.
class SwitchTableFailureInboundTransaction : public InboundStartd {
public:
    SwitchTableFailureInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
