// The job queue daemon's reservation transactions: 123 from a command and its order to the central
// manager, and the central manager's orders 124 (changed), 125 (removed) and 126 (a step's binding).
#ifndef ZV_SCHEDD_RESERVATIONREQUESTS_H
#define ZV_SCHEDD_RESERVATIONREQUESTS_H

#include <memory>
#include <mutex>

#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"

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

// Where a forwarded request's outcome goes: the waiting command polls its fd, which turns readable
// once the code is posted. Shared by the order and the command, so either may end first.
class MakeAnswer {
public:
    MakeAnswer();
    ~MakeAnswer();
    MakeAnswer(const MakeAnswer &) = delete;
    MakeAnswer &operator=(const MakeAnswer &) = delete;
    // The first post counts.
    void post(int code);
    bool posted();
    int code();
    int fd() const { return fd_; }

private:
    std::mutex m_;
    bool posted_ = false;
    int code_ = -8;
    int fd_ = -1;
};

// The forwarded request; its end posts the central manager's code to the waiting command: -9
// when the central manager could not be reached, -8 when it never took the request. A reservation
// the central manager answers made is stored here first.
class MakeReservationOutboundTransaction : public OutboundTransAction {
public:
    MakeReservationOutboundTransaction(ZvMakeReservationParms *p, std::shared_ptr<MakeAnswer> answer);
    ~MakeReservationOutboundTransaction() override;
    int do_command() override;
    // Tries again, after the queue's back-off, until the bound since the request came: a central
    // manager that has just restarted may not take it yet, and the command waits meanwhile.
    int reInit(int) override;
    long long giveUpAtMs() const override { return give_up_at_ms_; }

    static constexpr int kTrySeconds = 20;

private:
    long long give_up_at_ms_;
    bool reached_ = false;  // connected to the central manager at least once
    int return_code_ = -9;
    std::shared_ptr<MakeAnswer> answer_;
    ZvMakeReservationParms *request_;  // a reference
};

// A made reservation this daemon could not store: removed again at the central manager, asked as
// root of the reservation's own daemon machine. Tried again until the central manager answers.
class RemoveMadeReservationOutboundTransaction : public OutboundTransAction {
public:
    explicit RemoveMadeReservationOutboundTransaction(const string &id);
    int do_command() override;
    int reInit(int) override { return 1; }

private:
    string id_;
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
