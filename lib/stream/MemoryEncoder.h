// An encoder into memory for answers that must not hold a record's lock while the peer reads:
// the record is encoded here under its locks, and its bytes are put on the connection's stream
// after the locks are released. The encoder takes the connection's route word, list words and
// peer identity, so the bytes are those a direct encode would have written.
#ifndef ZV_STREAM_MEMORYENCODER_H
#define ZV_STREAM_MEMORYENCODER_H

#include "stream/ZvStream.h"

class MemoryEncoder : public ZvStream {
public:
    // An encoder set up like out; out is only read here.
    explicit MemoryEncoder(const NetRecordStream &out);

    // Takes out's route word, list words and peer identity again (they may change between
    // records of one answer).
    void settingsFrom(const NetRecordStream &out);

    // Puts the bytes encoded so far on out, as they are (XDR is whole words, so no padding is
    // added), and empties the encoder for the next record. False, and out marked failed, when
    // out cannot take them; false without writing when an encode into this encoder failed.
    bool writeTo(NetStream &out);

    // Bytes waiting to be written.
    unsigned int pending() const { return bufferSize(); }
};

#endif
