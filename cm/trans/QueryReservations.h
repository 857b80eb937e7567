// 127: the reservations, all, by id, or by owner, group and host. The answer is a record with
// their number, then a record with the reservations themselves (no ending integer).
#ifndef ZV_CM_QUERYRESERVATIONS_H
#define ZV_CM_QUERYRESERVATIONS_H

#include "UserCommand.h"

class QueryReservationsInboundTransaction : public UserCommand {
public:
    QueryReservationsInboundTransaction(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    // Run without the run lock: the answer may outgrow the socket buffers, and a reader that
    // stops reading must hold up no one but itself.
    void set_thread_control() override;
    int do_command() override;
};

#endif
