// 40: puts the steps of a request on user or system hold or releases them, and tells each step's
// job queue daemon its new flags (4).
#ifndef ZV_CM_HOLDCOMMAND_H
#define ZV_CM_HOLDCOMMAND_H

#include "StepCommand.h"

class HoldCommand : public StepCommand {
public:
    enum { USER_HOLD = 0, SYSTEM_HOLD = 1, RELEASE = 2, RELEASE_MOVE_HOLD = 3 };
    // The command type of a job queue daemon's own request.
    enum { DAEMON_REQUEST = 2 };

    HoldCommand(ZvStream &s, ZvMachine *m) : StepCommand(s, m) {}
    ~HoldCommand() override;

    int do_command() override;
    int check_step(cmStep *s) override;
    void process_step(cmStep *s) override;

    int request_type = 0;
};

#endif
