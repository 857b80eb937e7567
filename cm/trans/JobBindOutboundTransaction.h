// 126 to a job queue daemon: a step's binding changed (its reservation id, empty when unbound).
// Sent again until the daemon acknowledges it with 0 (stored).
#ifndef ZV_CM_JOBBINDOUTBOUNDTRANSACTION_H
#define ZV_CM_JOBBINDOUTBOUNDTRANSACTION_H

#include "StoreWait.h"
#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class JobBindOutboundTransaction : public OutboundTransAction {
public:
    JobBindOutboundTransaction(const string &step_id, const string &reservation_id)
        : OutboundTransAction(126, SOCKET_STREAM), step_id_(step_id), reservation_id_(reservation_id) {
        routeCodes(3, 2);
    }
    int do_command() override;
    int reInit(int) override { return 1; }

private:
    string step_id_, reservation_id_;
    StoreTicket ticket_;  // of the wait open where the order was built, if any
};

#endif
