// 24: this daemon is ending. Sent once; the shutdown waits for it to be sent or given up.
#ifndef ZV_SCHEDD_SCHEDDSHUTDOWNOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_SCHEDDSHUTDOWNOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class Event;

class ScheddShutdownOutboundTransaction : public OutboundTransAction {
public:
    explicit ScheddShutdownOutboundTransaction(Event *done)
        : OutboundTransAction(24, SOCKET_STREAM), done_(done) {
        routeCodes(2, 3);
    }
    ~ScheddShutdownOutboundTransaction() override;
    int do_command() override;
    int reInit(int) override { return 0; }
    void cancel() override;

private:
    void post();
    Event *done_;
};

#endif
