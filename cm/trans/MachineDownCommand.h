// 2: tells a job queue daemon that machines of one of its running steps may be down, naming all
// of them. It holds a reference on the step while queued.
#ifndef ZV_CM_MACHINEDOWNCOMMAND_H
#define ZV_CM_MACHINEDOWNCOMMAND_H

#include <vector>

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class cmStep;

class MachineDownCommand : public OutboundTransAction {
public:
    MachineDownCommand(cmStep *s, const std::vector<string> &machines);
    ~MachineDownCommand() override;
    int do_command() override;
    const string &stepId() const { return step_id_; }
    const std::vector<string> &machines() const { return machines_; }

private:
    cmStep *step_;
    string step_id_;
    std::vector<string> machines_;
};

#endif
