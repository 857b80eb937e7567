// 2: tells a job queue daemon that machines of one of its running steps may be down, naming all
// of them. It keeps the step's id, never the step: a job that goes deletes its steps.
#ifndef ZV_CM_MACHINEDOWNCOMMAND_H
#define ZV_CM_MACHINEDOWNCOMMAND_H

#include <vector>

#include "OutboundStepTransAction.h"
#include "text/zvstring.h"

class cmStep;

class MachineDownCommand : public OutboundStepTransAction {
public:
    MachineDownCommand(cmStep *s, const std::vector<string> &machines);
    int do_command() override;
    const string &stepId() const { return step_id_; }
    const std::vector<string> &machines() const { return machines_; }

private:
    string step_id_;
    std::vector<string> machines_;
};

#endif
