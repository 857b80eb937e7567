// 132: a job queue daemon's reservations, reconciled with the negotiator's: where both know one the
// negotiator's copy is in force (sent back when the daemon's is older); one only the daemon knows
// is adopted, or ordered removed when it has ended; one that overlaps others in time and machines
// is removed (its owner mailed) when one of them is active or was made no later, else adopted and
// the others cancelled (their owners mailed); one only the negotiator knows is sent to its daemon.
#ifndef ZV_CM_RESERVATIONSYNCINBOUNDTRANSACTION_H
#define ZV_CM_RESERVATIONSYNCINBOUNDTRANSACTION_H

#include <chrono>
#include <string>
#include <vector>

#include "InboundScheddTransAction.h"

class Reservation;
class cmReservation;

class ReservationSyncInboundTransaction : public InboundScheddTransAction {
public:
    ReservationSyncInboundTransaction(ZvStream &s, ZvMachine *m) : InboundScheddTransAction(s, m) {}
    ~ReservationSyncInboundTransaction() override;
    // Root on a configured machine whose job queue daemon is up.
    int commandFilter() override;
    int do_command() override;
    // The reconciliation; fills to_send.
    void process_reservations();

    // Whether the job queue daemon on host has sent its reservations since this negotiator
    // started; waits up to limit for that (the run lock given up).
    static bool synced(const std::string &host, std::chrono::milliseconds limit);

    std::vector<Reservation *> received;
    std::vector<cmReservation *> to_send;
};

#endif
