// 25 to a job queue daemon that came up: it answers with all its jobs, which are merged; then its
// queue towards the negotiator is enabled again (118).
#ifndef ZV_CM_SENDALLJOBSCOMMAND_H
#define ZV_CM_SENDALLJOBSCOMMAND_H

#include "fwork/OutboundTransAction.h"

class cmMachine;

class SendAllJobsCommand : public OutboundTransAction {
public:
    explicit SendAllJobsCommand(cmMachine *m);
    int do_command() override;
    int reInit(int attempts) override;

private:
    cmMachine *machine_;
};

#endif
