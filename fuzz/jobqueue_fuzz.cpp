// A damaged job queue as the job queue daemon finds it at start: a good header (N.dir) and the
// input as the record file (N.pag). The queue is opened, scanned and each job fetched, then the
// same file is read as a reservation queue; whatever is refused must be refused with an error,
// never taken for a job half read.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "model/job/Job.h"
#include "model/job/Reservation.h"
#include "store/JobQueue.h"
#include "store/ReservationQueue.h"

namespace {

int release(Job *j) {
    j->rel_ref(nullptr);
    return 1;
}

int releaseReservation(Reservation *r) {
    r->rel_ref(nullptr);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zvfuzz::quietLog();
    const std::string base = zvfuzz::scratchDir() + "/job_queue";
    for (const char *ext : {".pag-wal", ".pag-shm", ".pag-journal"}) unlink((base + ext).c_str());
    static const std::string header = "Zelvane queue\nformat " + std::to_string(JobQueue::FORMAT) +
                                      "\nlevel " + std::to_string(JobQueue::LEVEL) + "\n";
    if (!zvfuzz::writeFile(base + ".dir", reinterpret_cast<const uint8_t *>(header.data()), header.size()) ||
        !zvfuzz::writeFile(base + ".pag", data, size))
        return 0;
    try {
        JobQueue q(base.c_str(), O_RDWR, 0600);
        q.getCluster();
        q.efficiency();
        q.scan(release);
        for (int key : q.keys()) {
            Job *j = q.fetch(key);
            if (j) j->rel_ref(nullptr);
        }
    } catch (const JobQueueException &) {
    }
    // The reservation queue file has the same form.
    try {
        ReservationQueue q(base.c_str(), O_RDWR, 0600);
        q.scan(releaseReservation);
    } catch (const JobQueueException &) {
    }
    return 0;
}
