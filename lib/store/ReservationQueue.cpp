/*
 * Keeps reservations in the job queue's record format, each as a job record without steps, keyed
 * by its rid. Storing and updating encode the object to bytes and pass them to the record methods,
 * which rest on the inherited record operations; scanning decodes them again.
 */
#include "store/ReservationQueue.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Reservation.h"

int ReservationQueue::storeRecord(int rid, const std::string &record) {
    Records r;
    r.key = rid;
    r.job = record;
    return storeRecords(r);
}

// Unlike storeRecord, fails with ENOENT when nothing is stored under rid.
int ReservationQueue::updateRecord(int rid, const std::string &record) {
    return updateJobRecord(rid, record);
}

int ReservationQueue::eliminateRecord(int rid) { return removeRecords(rid); }

int ReservationQueue::fetchRecord(int rid, std::string &record) {
    Records r;
    int rc = fetchRecords(rid, r);
    // Moved only on success, so a failed fetch leaves the caller's string as it was.
    if (rc == 0) record = std::move(r.job);
    return rc;
}

int ReservationQueue::scanReservations(const ReservationScan &cb) {
    return scanRecords([&](const Records &r) { return cb(r.key, r.job); });
}

int ReservationQueue::store(Reservation &r) {
    std::string bytes;
    if (encodeElement(&r, bytes) != 0) return -1;
    return storeRecord(r.rid, bytes);
}

int ReservationQueue::update(Reservation &r) {
    std::string bytes;
    if (encodeElement(&r, bytes) != 0) return -1;
    return updateRecord(r.rid, bytes);
}

int ReservationQueue::eliminate(Reservation &r) { return eliminateRecord(r.rid); }

int ReservationQueue::scan(int (*cb)(Reservation *)) {
    int handed = 0;
    int rc = scanReservations([&](int rid, const std::string &record) -> int {
        Element *e = decodeElement(record);
        if (!e || e->sub_type() != ZV_RESERVATION_TYPE) {
            if (e) zv_release_element(e);
            dprintfx(D_ALWAYS, 0, "%s: The stored reservation %d cannot be read and is passed over.\n",
                     path().c_str(), rid);
            // Zero keeps the scan going: with five records and one unreadable, the result is 4.
            return 0;
        }
        handed++;
        Reservation *r = static_cast<Reservation *>(e);
        r->get_ref(nullptr);  // held for cb
        if (cb) cb(r);
        return 0;
    });
    // The lambda never answers negative, so a negative rc is a read failure, even if cb has
    // already received some reservations.
    return rc < 0 ? -1 : handed;
}
