// 60 to the job queue daemon: the final state of a step on this node with its dispatch usage.
#ifndef ZV_STARTD_TRANS_ACCTUPDATECOMMAND_H
#define ZV_STARTD_TRANS_ACCTUPDATECOMMAND_H

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class Status;

class AcctUpdateCommand : public OutboundTransAction {
public:
    // Takes the status over (may be null: nothing is sent).
    AcctUpdateCommand(const string &stepId, Status *status);
    ~AcctUpdateCommand() override;
    int do_command() override;
    int reInit(int attempts) override;

private:
    string stepId_;
    Status *status_record_;
};

#endif
