// SendContext (20) to the central manager's collector: the machine record's marked attributes,
// buffered when the order is built (a snapshot under the machine's read lock) and sent as one
// datum. Tried at most four times, then given up until the next reporting poll.
#ifndef ZV_STARTD_SENDCONTEXTOUTBOUNDTRANSACTION_H
#define ZV_STARTD_SENDCONTEXTOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "stream/NetStream.h"

class StartdMachine;

class SendContextOutboundTransaction : public OutboundTransAction {
public:
    explicit SendContextOutboundTransaction(StartdMachine *m);
    ~SendContextOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

private:
    datum buffer_;
    int retries_ = 3;
};

#endif
