// An order sent to a daemon without a waiting caller: it logs its own final status, is tried at
// most three times, and its status (1 while it may still be delivered) is 0 once given up.
#ifndef ZV_FWORK_ONESHOTMESSAGEOUT_H
#define ZV_FWORK_ONESHOTMESSAGEOUT_H

#include "fwork/OutboundTransAction.h"

class OneShotMessageOut : public OutboundTransAction {
public:
    OneShotMessageOut(int number, SocketType type) : OutboundTransAction(number, type) { status_ = 1; }
    int reInit(int attempts) override;
    static constexpr int TRIES = 3;

protected:
    // What the message is, for its final log line.
    virtual string what() const;
};

#endif
