// 133: orders a job queue daemon to remove (0) or vacate (1; 2 with user hold, 3 with system hold)
// a step. It keeps the step's id, never the step: a job that goes deletes its steps.
#ifndef ZV_CM_JOBTERMINATECOMMAND_H
#define ZV_CM_JOBTERMINATECOMMAND_H

#include "OutboundStepTransAction.h"
#include "text/zvstring.h"

class cmStep;

class JobTerminateCommand : public OutboundStepTransAction {
public:
    JobTerminateCommand(cmStep *s, const string &who, int type);
    int do_command() override;
    // A step its daemon holds no more, or holds as ended, is removed (or ended) there: the daemon
    // answers such an order as stored, so a dropped one counts so too.
    void endedAtDaemon() override { stored(true); }
    int type() const { return type_; }

private:
    string step_id_;
    string who_;
    int type_;
};

#endif
