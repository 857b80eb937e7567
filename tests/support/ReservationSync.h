// 132 as a job queue daemon opens it, for the tests and benchmarks that stand in for one: its
// reservations and the end marker, then the negotiator's copies back up to its end marker, then
// the acknowledgement.
#ifndef ZV_TESTS_SUPPORT_RESERVATIONSYNC_H
#define ZV_TESTS_SUPPORT_RESERVATIONSYNC_H

#include <string>
#include <utility>
#include <vector>

#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "model/core/Element.h"
#include "model/job/Reservation.h"
#include "stream/ZvStream.h"

namespace zvtest {

class ReservationSync : public OutboundTransAction {
public:
    // The records sent are the order's (let go with it).
    explicit ReservationSync(std::vector<Element *> send)
        : OutboundTransAction(132, SOCKET_STREAM), send_(std::move(send)) {
        routeCodes(2, 3);
    }
    ~ReservationSync() override {
        for (Element *e : send_) zv_release_element(e);
        for (Reservation *r : back) zv_release_element(r);
    }
    int do_command() override {
        stream_->encode();
        bool ok = true;
        for (Element *e : send_) ok = ok && stream_->route(e);
        Element *end = Element::allocate_int(-1);
        ok = ok && stream_->route(end) && stream_->endofrecord(true);
        zv_release_element(end);
        if (!ok) return status_ = 0;
        stream_->decode();
        for (;;) {
            Element *e = nullptr;
            if (!Element::route_decode(*stream_, e) || !e) return status_ = 0;
            if (Reservation *r = dynamic_cast<Reservation *>(e)) {
                back.push_back(r);
                continue;
            }
            zv_release_element(e);
            break;
        }
        stream_->skiprecord();
        int zero = 0;
        stream_->encode();
        answered = stream_->route(zero) && stream_->endofrecord(true);
        return status_ = 1;
    }
    int reInit(int) override { return 0; }

    std::vector<Reservation *> back;
    bool answered = false;

private:
    std::vector<Element *> send_;
};

// Runs the dialogue from address from with the negotiator at host:port; the reservations sent
// back as "id state", and whether the acknowledgement went out.
inline std::vector<std::string> syncReservations(std::vector<Element *> send, const std::string &host,
                                                 int port, const std::string &from,
                                                 bool *answered = nullptr) {
    MachineQueue *q = new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(host.c_str()), port);
    q->setSynchronous(true);
    q->setSourceAddress(from);
    ReservationSync *t = new ReservationSync(std::move(send));
    t->get_ref(nullptr);
    q->enQueue(t, nullptr);
    std::vector<std::string> out;
    for (Reservation *r : t->back)
        out.push_back(std::string(r->reservation_id.c_str()) + " " +
                      Reservation::reservation_state(r->reservation_state_code));
    if (answered) *answered = t->answered;
    t->rel_ref(nullptr);
    q->rel_ref(nullptr);
    return out;
}

}  // namespace zvtest

#endif
