// 8 JobRemoved: the step was taken out of the system.
#ifndef ZV_CM_JOBREMOVEDCOMMAND_H
#define ZV_CM_JOBREMOVEDCOMMAND_H

#include "StepReportTransAction.h"

class JobRemovedCommand : public StepReportTransAction {
public:
    JobRemovedCommand(ZvStream &s, ZvMachine *m) : StepReportTransAction(s, m, 8) {}
    // The purge program, run by an administrator, reports the steps of a lost daemon too.
    PeerPolicy peerPolicy() const override { return PEER_DAEMON_OR_ADMIN; }
    // A command's report says nothing of a job queue daemon on its machine.
    void log_trans_start() override;
};

#endif
