// 125 to a job queue daemon: the reservation is gone (id and actual end). Sent until the daemon
// acknowledges it with 0; only then does the reservation leave the tree of all reservations.
#ifndef ZV_CM_REMOVERESERVATIONOUTBOUNDTRANSACTION_H
#define ZV_CM_REMOVERESERVATIONOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class cmReservation;

class RemoveReservationOutboundTransaction : public OutboundTransAction {
public:
    explicit RemoveReservationOutboundTransaction(cmReservation *r);
    ~RemoveReservationOutboundTransaction() override;
    int do_command() override;
    int reInit(int) override { return 1; }

private:
    cmReservation *res_;
};

#endif
