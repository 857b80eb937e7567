// 143 to a job queue daemon: the move order, the request as the administrator sent it. Tried while
// the daemon is up, three more times at most; given up, the steps lose the move hold and go back
// to the scheduler, and a relaying requester is told.
#ifndef ZV_CM_MOVEJOBOUTBOUNDTRANSACTION_H
#define ZV_CM_MOVEJOBOUTBOUNDTRANSACTION_H

#include <vector>

#include "fwork/OutboundTransAction.h"

class ZvMoveJobParms;
class cmMachine;
class cmStep;

class MoveJobOutboundTransaction : public OutboundTransAction {
public:
    // Takes the request over and a reference of its own on each step.
    MoveJobOutboundTransaction(ZvMoveJobParms *request, cmMachine *machine,
                               const std::vector<cmStep *> &steps);
    ~MoveJobOutboundTransaction() override;

    int do_command() override;
    int reInit(int attempts) override;

    // The steps lose the move hold and return to the queues of their state (no lock held).
    static void releaseMoveHold(const std::vector<cmStep *> &steps);

    ZvMoveJobParms *request() const { return request_; }
    int retryCount() const { return retry_count_; }

private:
    ZvMoveJobParms *request_;
    cmMachine *machine_;
    int retry_count_ = 0;
    int retry_limit_ = 3;
    std::vector<cmStep *> steps_;
};

#endif
