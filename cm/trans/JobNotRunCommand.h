// 65: tells a job queue daemon that a step cannot run, with the reasons. It keeps copies of the
// step's id and text, never the step.
#ifndef ZV_CM_JOBNOTRUNCOMMAND_H
#define ZV_CM_JOBNOTRUNCOMMAND_H

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class JobNotRunCommand : public OutboundTransAction {
public:
    JobNotRunCommand(const string &step_id, const string &message)
        : OutboundTransAction(65, SOCKET_STREAM), step_id_(step_id), message_(message) {
        routeCodes(3, 2);
    }
    int do_command() override;

private:
    string step_id_;
    string message_;
};

#endif
