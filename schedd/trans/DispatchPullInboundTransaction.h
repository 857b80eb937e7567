// What the four requests of a step's machines at dispatch share (88, 115, 59, 81): the step id
// they name, and the rule that only root on one of the step's machines is answered with its data.
#ifndef ZV_SCHEDD_DISPATCHPULLINBOUNDTRANSACTION_H
#define ZV_SCHEDD_DISPATCHPULLINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"
#include "text/zvstring.h"

class ScheddJob;
class Step;

class DispatchPullInboundTransaction : public InboundTransAction {
public:
    DispatchPullInboundTransaction(ZvStream &s, ZvMachine *m)
        : InboundTransAction(s, m), step_(nullptr), record_(nullptr) {}
    ~DispatchPullInboundTransaction() override;

protected:
    // Reads the step id (false when it cannot be read), then finds the step for a sender that may
    // have it: null for an unknown step and for a sender that is not root on a machine of it.
    bool readStep(const char *what);
    string step_id_;
    Step *step_;
    ScheddJob *record_;
};

#endif
