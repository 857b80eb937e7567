// 131: the central manager asks for this daemon's reservations; they go in the dialogue 132.
#ifndef ZV_SCHEDD_SENDALLRESERVATIONSINBOUNDTRANSACTION_H
#define ZV_SCHEDD_SENDALLRESERVATIONSINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class SendAllReservationsInboundTransaction : public InboundTransAction {
public:
    SendAllReservationsInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int commandFilter() override;
    int do_command() override;
};

#endif
