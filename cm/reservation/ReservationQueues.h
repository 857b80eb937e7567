// The reservations' road through time: the setup, start, end and remove queues, and the active
// reservations the backfill cycle runs steps in. Each queue's process takes "Update Queues" and
// hands the reservation to its next state and queue.
#ifndef ZV_CM_RESERVATIONQUEUES_H
#define ZV_CM_RESERVATIONQUEUES_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "thread/TimeDelayQueue.h"

class StoreWait;
class cmReservation;
class ZvMachine;
class ZvStream;

class ReservationSetupQueue : public TimeDelayQueue {
public:
    ReservationSetupQueue();
    int get_timestamp(Context *e) override;
    int process(Context *e) override;
};

class ReservationStartQueue : public TimeDelayQueue {
public:
    ReservationStartQueue();
    int get_timestamp(Context *e) override;
    int process(Context *e) override;
};

class ReservationEndQueue : public TimeDelayQueue {
public:
    ReservationEndQueue();
    int get_timestamp(Context *e) override;
    int process(Context *e) override;
};

// Stamps the reservation's actual end, frees its machines, and after the remove-completed interval
// orders its job queue daemon to drop it.
class ReservationRemoveQueue : public TimeDelayQueue {
public:
    ReservationRemoveQueue();
    void set_timestamp(Context *e) override;
    int get_timestamp(Context *e) override;
    int process(Context *e) override;
};

class ReservationQueues {
public:
    static ReservationQueues &the();

    ReservationSetupQueue setup;
    ReservationStartQueue start;
    ReservationEndQueue end;
    ReservationRemoveQueue remove;
    // ACTIVE and ACTIVE_SHARED reservations, a reference each (under "Update Queues").
    std::vector<cmReservation *> active;
    bool addActive(cmReservation *r);
    bool removeActive(cmReservation *r);
    // One queue's entry of r, with the reference it holds: out (false when it was not there),
    // and in again by r's time stamp as it is now. A changed time stamp is taken out first.
    static bool takeFrom(TimeDelayQueue &q, cmReservation *r);
    static bool fileIn(TimeDelayQueue &q, cmReservation *r);

    // Takes a reservation out of the setup, start and end queues and the active ones, logging
    // what each held; the text of the four outcomes ("OK"/"NOTOK").
    std::string takeOut(cmReservation *r);
    // Cancels it: out of the queues, CANCEL, one more update, the final copy to its daemon
    // (counted in wait when given), into the remove queue.
    void cancel(cmReservation *r, const char *who, std::shared_ptr<StoreWait> wait = nullptr);
};

// Files a reservation known from now on: in the tree and, by its state, in the queue of its next
// transition. reset (a reservation adopted from a job queue daemon) clears the modes its state
// no longer allows and mails of it; true when a mode was cleared.
bool enqueue_reservation(cmReservation *r, bool reset);

// The orders to the reservation's job queue daemon: the whole reservation (124), its removal (125).
void sendReservationData(cmReservation *r, std::shared_ptr<StoreWait> wait = nullptr);
void sendReservationRemoveOrder(cmReservation *r);

// Whether m is a job queue daemon that is up: only such a machine makes and resyncs
// reservations. A refusal is logged with what.
bool fromUpSchedd(ZvMachine *m, const char *what);

// Writes r on out: encoded into memory under its read lock, put on the connection after it.
bool routeReservation(ZvStream &out, cmReservation *r);

#endif
