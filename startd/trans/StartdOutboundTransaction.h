// Base of the daemon's outbound transactions about one step: it holds a reference on the step's
// job for its whole life, so the step outlives the queue that carries it.
#ifndef ZV_STARTD_TRANS_STARTDOUTBOUNDTRANSACTION_H
#define ZV_STARTD_TRANS_STARTDOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class StartdStep;

class StartdOutboundTransaction : public OutboundTransAction {
public:
    StartdOutboundTransaction(int number, SocketType type, StartdStep *step);
    ~StartdOutboundTransaction() override;

protected:
    // Whether the listener behind a starter's socket is the step's starter (root, its pid); a
    // squatted socket gets nothing.
    bool starterListens();
    StartdStep *step_;
};

#endif
