// Whether an entry is still in a timed queue. A timed queue hands a due entry to process() with
// its own lock released; another thread may take the entry out (and free what it names) before
// process() has "Update Queues". Entries leave the negotiator's timed queues only under that lock,
// so an entry found here while it is held is alive until the lock goes.
#ifndef ZV_CM_QUEUEDENTRY_H
#define ZV_CM_QUEUEDENTRY_H

#include "thread/TimeDelayQueue.h"

inline bool queuedIn(TimeDelayQueue &q, Context *e) {
    bool found = false;
    q.scan(
        [](Context *x, void *want, void *out) {
            if (x == want) *static_cast<bool *>(out) = true;
        },
        e, &found);
    return found;
}

#endif
