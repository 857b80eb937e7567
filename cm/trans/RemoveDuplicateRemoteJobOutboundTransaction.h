// 148: orders the job queue daemon of a job's submitting host to drop its copy of a job that came
// back from another cluster.
#ifndef ZV_CM_REMOVEDUPLICATEREMOTEJOBOUTBOUNDTRANSACTION_H
#define ZV_CM_REMOVEDUPLICATEREMOTEJOBOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class RemoveDuplicateRemoteJobOutboundTransaction : public OutboundTransAction {
public:
    explicit RemoveDuplicateRemoteJobOutboundTransaction(const string &job_id)
        : OutboundTransAction(148, SOCKET_STREAM), job_id_(job_id) {
        routeCodes(3, 2);
    }
    int do_command() override;
    int reInit(int) override;

private:
    string job_id_;
    int tries_ = 0;
    int retries_ = 5;
};

#endif
