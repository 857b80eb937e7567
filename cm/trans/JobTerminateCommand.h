// 133: orders a job queue daemon to remove (0) or vacate (1; 2 with user hold, 3 with system hold)
// a step. It holds a reference on the step while queued.
#ifndef ZV_CM_JOBTERMINATECOMMAND_H
#define ZV_CM_JOBTERMINATECOMMAND_H

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class cmStep;

class JobTerminateCommand : public OutboundTransAction {
public:
    JobTerminateCommand(cmStep *s, const string &who, int type);
    ~JobTerminateCommand() override;
    int do_command() override;
    cmStep *step() const { return step_; }
    int type() const { return type_; }

private:
    cmStep *step_;
    string step_id_;
    string who_;
    int type_;
};

#endif
