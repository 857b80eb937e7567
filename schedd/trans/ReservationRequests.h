// The job queue daemon's reservation transactions: 123 from a command and its order to the central
// manager, and the central manager's orders 124 (changed), 125 (removed) and 126 (a step's binding).
#ifndef ZV_SCHEDD_RESERVATIONREQUESTS_H
#define ZV_SCHEDD_RESERVATIONREQUESTS_H

#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"

class Event;
class ZvMakeReservationParms;

class MakeReservationInboundTransaction : public InboundTransAction {
public:
    MakeReservationInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    // Any authenticated user: the request goes on as that user's.
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    // Holds the thread until the central manager has answered or the order is given up.
    void set_thread_control() override;
    int do_command() override;
};

// The forwarded request; its end posts the central manager's code (-8 when none came) to the
// waiting command.
class MakeReservationOutboundTransaction : public OutboundTransAction {
public:
    MakeReservationOutboundTransaction(ZvMakeReservationParms *p, Event *answer);
    ~MakeReservationOutboundTransaction() override;
    int do_command() override;
    int reInit(int) override;

private:
    int tries_ = 0;
    int max_tries_ = 2;
    int return_code_ = -8;
    Event *answer_;
    ZvMakeReservationParms *request_;
};

// The central manager's orders: accepted only from the central manager in use.
class CmReservationOrder : public InboundTransAction {
public:
    CmReservationOrder(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int commandFilter() override;
};

class ChangeReservationInboundTransaction : public CmReservationOrder {
public:
    using CmReservationOrder::CmReservationOrder;
    int do_command() override;
};

class RemoveReservationInboundTransaction : public CmReservationOrder {
public:
    using CmReservationOrder::CmReservationOrder;
    int do_command() override;
};

class JobBindInboundTransaction : public CmReservationOrder {
public:
    using CmReservationOrder::CmReservationOrder;
    int do_command() override;
};

#endif
