// The stream of one connection as the transaction layer uses it: it remembers whether the record
// that started the current transaction has been read to its end, so the listener can finish it
// when a transaction was refused before reading its request.
#ifndef ZV_FWORK_TRANSSTREAM_H
#define ZV_FWORK_TRANSSTREAM_H

#include "stream/ZvStream.h"

class TransStream : public ZvStream {
public:
    using ZvStream::ZvStream;
    ~TransStream() override {}

    bool skiprecord() override {
        record_open_ = false;
        return ZvStream::skiprecord();
    }
    void recordOpened() { record_open_ = true; }
    bool recordOpen() const { return record_open_; }

    // Writes the start of a transaction record: its route word (number in the low 24 bits) and
    // the sender's protocol version.
    static bool writeHeader(ZvStream &s, unsigned int route_word, int version);
    // Reads it; false on garbage or a short record.
    static bool readHeader(ZvStream &s, unsigned int &route_word, int &version);

    enum { HEADER_MAGIC = 0x5a565452 };
    // The answer to a transaction that is not run here: read as a failure by every sender.
    enum { REFUSAL = -1 };
    // Skips the rest of the request and writes the refusal as the answer record.
    static bool refuse(ZvStream &s);

    // The process at the other end of a local (Unix-domain) connection, as the kernel says; -1
    // for other connections.
    int peerPid() const { return peer_pid_; }
    void peerPid(int pid) { peer_pid_ = pid; }

private:
    bool record_open_ = false;
    int peer_pid_ = -1;
};

#endif
