// An order of the starter: tried again up to its retry limit, then given up with the starter's
// transmit status telling the caller how (the local Unix socket gets a second series elsewhere).
#ifndef ZV_STARTER_STARTEROUTBOUNDTRANSACTION_H
#define ZV_STARTER_STARTEROUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class StarterOutboundTransaction : public OutboundTransAction {
public:
    StarterOutboundTransaction(int number, int retry_limit)
        : OutboundTransAction(number, SOCKET_STREAM), retry_limit_(retry_limit) {}
    ~StarterOutboundTransaction() override = default;
    int reInit(int attempts) override;
    int retryCount() const { return retry_count_; }

protected:
    // Logs the end of a record or a skip, as every record of the starter does.
    void logRecord(const char *fn);
    int retry_count_ = 0;
    int retry_limit_;
};

#endif
