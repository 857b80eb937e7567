// 132: this daemon's reservations to the central manager and the manager's back. This daemon
// keeps no reservations yet: it sends the end marker alone and logs what it is sent.
#ifndef ZV_SCHEDD_RESERVATIONSYNCOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_RESERVATIONSYNCOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class ReservationSyncOutboundTransaction : public OutboundTransAction {
public:
    ReservationSyncOutboundTransaction() : OutboundTransAction(132, SOCKET_STREAM), tries_(0), max_tries_(5) {
        routeCodes(2, 3);
    }
    int do_command() override;
    int reInit(int) override { return ++tries_ <= max_tries_ ? 1 : 0; }

private:
    int tries_;
    int max_tries_;
};

#endif
