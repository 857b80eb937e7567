// 55: is the step with this dispatch time on the node? Tried until delivered; a node that does
// not know it has the step settled there by the step's state.
#ifndef ZV_SCHEDD_VERIFYJOBOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_VERIFYJOBOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"

class VerifyJobOutboundTransaction : public OutboundStepTransAction {
public:
    // Marks the machine's verify bit; the destructor clears it.
    VerifyJobOutboundTransaction(ScheddStep *step, int index);
    ~VerifyJobOutboundTransaction() override;
    int do_command() override;
    void cancel_requeue() override;
};

#endif
