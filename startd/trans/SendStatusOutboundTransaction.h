// 63 to the job queue daemon that owns the step (or the purge program that took its place): the
// step's status as it was when the report was made. Retried for as long as the step or its final
// record is on the node.
#ifndef ZV_STARTD_TRANS_SENDSTATUSOUTBOUNDTRANSACTION_H
#define ZV_STARTD_TRANS_SENDSTATUSOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class Status;

class SendStatusOutboundTransaction : public OutboundTransAction {
public:
    // Takes the status over (may be null: nothing is sent).
    SendStatusOutboundTransaction(const string &stepId, int dispatchTime, Status *status, int purgePort);
    ~SendStatusOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

private:
    string stepId_;
    int dispatchTime_;
    Status *status_record_;
    int answer_ = 0;
    int tries_ = 0;
    int limit_ = 3;
    int purgePort_;
};

#endif
