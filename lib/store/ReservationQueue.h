// The reservation queue file: every reservation of the job queue daemon, one record each, under
// its reservation number. Same files, durability and counter as the job queue file.
#ifndef ZV_STORE_RESERVATIONQUEUE_H
#define ZV_STORE_RESERVATIONQUEUE_H

#include <functional>
#include <string>

#include "store/JobQueue.h"

class Reservation;

class ReservationQueue : public JobQueue {
public:
    // Called once per stored reservation with its number and record; a negative answer stops the scan.
    typedef std::function<int(int rid, const std::string &record)> ReservationScan;

    ReservationQueue(const char *path, int flags, int mode) : JobQueue(path, flags, mode) {}
    ReservationQueue(const char *path, PreviousLevel p) : JobQueue(path, p) {}

    // 0 on success; -1 with errno set (ENOENT: no such reservation).
    int storeRecord(int rid, const std::string &record);   // new or replacing
    int updateRecord(int rid, const std::string &record);  // must be stored
    int eliminateRecord(int rid);
    int fetchRecord(int rid, std::string &record);
    int scanReservations(const ReservationScan &cb);

    // Reservations in their stream form, kept under their number (rid). 0, or -1 with errno.
    int store(Reservation &r);
    int update(Reservation &r);
    int eliminate(Reservation &r);
    // Hands every stored reservation to cb with one reference held for it (a record that does not decode is
    // logged and passed over); the number handed over, or -1.
    int scan(int (*cb)(Reservation *));
};

#endif
