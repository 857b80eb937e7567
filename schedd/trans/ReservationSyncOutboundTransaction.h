// 132: this daemon's reservations to the central manager, and back the manager's copies it is to
// keep, each stored (new or in place of the held one) before the dialogue is acknowledged.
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
