// The stream of one connection as the transaction layer uses it: it remembers whether the record
// that started the current transaction has been read to its end, so the listener can finish it
// when a transaction was refused before reading its request.
#ifndef ZV_FWORK_TRANSSTREAM_H
#define ZV_FWORK_TRANSSTREAM_H

#include <cerrno>
#include <chrono>
#include <functional>
#include <vector>

#include "stream/ZvStream.h"

class TransStream : public ZvStream {
public:
    using ZvStream::ZvStream;
    ~TransStream() override { connectionEnded(); }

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
    // The answer to a transaction that is not run here: read as a failure by every sender, and
    // outside every answer code a handler writes, so a sender can tell "not taken" from a reason.
    enum { REFUSAL = -32000 };
    // Skips the rest of the request and writes the refusal as the answer record.
    static bool refuse(ZvStream &s);

    // The process at the other end of a local (Unix-domain) connection, as the kernel says; -1
    // for other connections.
    int peerPid() const { return peer_pid_; }
    void peerPid(int pid) { peer_pid_ = pid; }

    // Bounds of one received request: at most budget bytes (0: any) read, and every read and write
    // done within deadline seconds from now (0: none), however slowly the peer sends.
    void startRequest(long long budget, int deadline);
    // The same for a request that may come later on a connection kept open: its first byte is
    // awaited up to idle seconds, and the deadline counts from that byte.
    void awaitRequest(long long budget, int deadline, int idle);
    // The wait of awaitRequest ended before any byte came: the peer ended the connection or let
    // the idle time pass.
    bool idleEnded() const { return idle_ended_; }
    bool overBudget() const { return over_budget_; }
    bool pastDeadline() const { return past_deadline_; }
    int read(char *buf, int n) override;
    int write(const char *buf, int n) override;
    // Bytes read since the last startRequest (or since the stream was made).
    long long received() const { return received_; }
    // After an exchange: finishes the record read last and answers whether the connection is in
    // step for another one (nothing more of the peer's is waiting); never waits for the peer.
    bool settle();
    // The peer's end reset the connection (a read or write failed so): what it had not read when
    // its socket went is lost, never taken.
    bool peerReset() const { return peer_reset_; }

    // Work to do once the connection (or datagram) this stream reads has ended, whatever ended it:
    // a handler that leaves something waiting for the peer's next transaction ends the wait here.
    void atEnd(std::function<void()> f) { at_end_.push_back(std::move(f)); }
    void connectionEnded() {
        std::vector<std::function<void()>> run;
        run.swap(at_end_);
        for (auto &f : run) f();
    }

private:
    // Narrows the socket's time-out to what is left of the deadline; false once it has passed.
    bool withinDeadline();
    int awaitFirstByte(char *buf, int n);

    bool record_open_ = false;
    int peer_pid_ = -1;
    long long budget_ = 0;
    long long received_ = 0;
    bool over_budget_ = false;
    bool has_deadline_ = false;
    bool past_deadline_ = false;
    int deadline_seconds_ = 0;
    int idle_wait_ = 0;  // seconds, while no byte of the awaited request has come
    bool idle_ended_ = false;
    bool peer_reset_ = false;
    bool probing_ = false;  // settle: reads take only what is there already
    bool probe_saw_data_ = false;
    void noteFailure(int r) {
        if (r < 0 && (errno == ECONNRESET || errno == EPIPE)) peer_reset_ = true;
    }
    std::chrono::steady_clock::time_point deadline_{};
    std::vector<std::function<void()>> at_end_;
};

#endif
