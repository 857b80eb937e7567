// The end of an output copy's exchange (58), on both sides.
#ifndef ZV_SCHEDD_EXCHANGEEND_H
#define ZV_SCHEDD_EXCHANGEEND_H

#include "stream/ZvStream.h"

// The exchange skips to a record before each read, so it ends at the end of the last record it
// read; when it ended in step (status 1) the connection's next transaction reads from the start
// of the one after it. Answers r.
inline int endExchange(ZvStream *s, int status, int r) {
    if (status == 1) {
        s->decode();
        s->skiprecord();
    }
    return r;
}

#endif
