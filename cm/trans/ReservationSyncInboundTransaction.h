// 132: a job queue daemon's reservations. Until reservations are kept here, what it sends is read
// and let go, and the answer is an empty list.
#ifndef ZV_CM_RESERVATIONSYNCINBOUNDTRANSACTION_H
#define ZV_CM_RESERVATIONSYNCINBOUNDTRANSACTION_H

#include "InboundScheddTransAction.h"

class ReservationSyncInboundTransaction : public InboundScheddTransAction {
public:
    ReservationSyncInboundTransaction(ZvStream &s, ZvMachine *m) : InboundScheddTransAction(s, m) {}
    int do_command() override;
};

#endif
