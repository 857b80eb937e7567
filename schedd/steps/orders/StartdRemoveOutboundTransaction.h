// 53: the node is to kill the step. Sent at most twice; a node that does not know the step, or
// cannot be reached twice, has the step removed there by force. It keeps the step's job alive.
#ifndef ZV_SCHEDD_STARTDREMOVEOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_STARTDREMOVEOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"

class ScheddJob;

class StartdRemoveOutboundTransaction : public OutboundStepTransAction {
public:
    StartdRemoveOutboundTransaction(ScheddStep *step, int index);
    ~StartdRemoveOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;
    void cancel_requeue() override;

private:
    ScheddJob *job_;
};

#endif
