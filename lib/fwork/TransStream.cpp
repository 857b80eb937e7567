#include "fwork/TransStream.h"

#include <poll.h>

#include <cerrno>

#include "stream/FileDesc.h"

bool TransStream::writeHeader(ZvStream &s, unsigned int route_word, int version) {
    s.encode();
    int magic = HEADER_MAGIC;
    return s.route(magic) && s.route(route_word) && s.route(version);
}

bool TransStream::readHeader(ZvStream &s, unsigned int &route_word, int &version) {
    s.decode();
    int magic = 0;
    return s.route(magic) && magic == HEADER_MAGIC && s.route(route_word) && s.route(version);
}

bool TransStream::refuse(ZvStream &s) {
    s.decode();
    if (!s.skiprecord()) return false;
    if (s.get_fd() < 0) return true;  // a datagram has no way back
    s.encode();
    int r = REFUSAL;
    return s.route(r) && s.endofrecord(true);
}

void TransStream::startRequest(long long budget, int deadline) {
    budget_ = budget > 0 ? budget : 0;
    received_ = 0;
    over_budget_ = false;
    past_deadline_ = false;
    has_deadline_ = deadline > 0;
    deadline_seconds_ = deadline;
    idle_wait_ = 0;
    idle_ended_ = false;
    if (has_deadline_) deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(deadline);
}

void TransStream::awaitRequest(long long budget, int deadline, int idle) {
    startRequest(budget, deadline);
    idle_wait_ = idle > 0 ? idle : 0;
}

int TransStream::awaitFirstByte(char *buf, int n) {
    FileDesc *sock = socket();
    if (sock) sock->setTimeout(idle_wait_);
    int r = ZvStream::read(buf, n);
    noteFailure(r);
    if (sock) sock->setTimeout(timeout());
    if (r <= 0) {
        idle_ended_ = true;
        return r;
    }
    // The request has begun: its bounds count from here.
    idle_wait_ = 0;
    received_ += r;
    if (has_deadline_) deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds_);
    return r;
}

bool TransStream::withinDeadline() {
    if (!has_deadline_) return true;
    long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) {
        past_deadline_ = true;
        errno = ETIMEDOUT;
        return false;
    }
    if (FileDesc *sock = socket()) {
        int secs = static_cast<int>((left + 999) / 1000);
        if (timeout() > 0 && timeout() < secs) secs = timeout();
        sock->setTimeout(secs);
    }
    return true;
}

bool TransStream::settle() {
    FileDesc *sock = socket();
    if (!sock) return false;
    probing_ = true;
    probe_saw_data_ = false;
    decode();
    // The rest of the record read last comes from the buffer; a further record may not have begun.
    bool drained = eof();
    // The reader goes before the next record, as after a skip.
    ZvStream::skiprecord();
    probing_ = false;
    clearFailed();
    return drained && !probe_saw_data_;
}

int TransStream::read(char *buf, int n) {
    if (probing_) {
        struct pollfd p {};
        p.fd = get_fd();
        p.events = POLLIN;
        if (p.fd < 0 || ::poll(&p, 1, 0) != 0) probe_saw_data_ = true;
        errno = EAGAIN;
        return -1;
    }
    if (budget_ > 0) {
        long long left = budget_ - received_;
        if (left <= 0) {
            over_budget_ = true;
            errno = EMSGSIZE;
            return -1;
        }
        if (n > left) n = static_cast<int>(left);
    }
    if (idle_wait_ > 0 && received_ == 0) return awaitFirstByte(buf, n);
    if (!withinDeadline()) return -1;
    int r = ZvStream::read(buf, n);
    noteFailure(r);
    if (r > 0) received_ += r;
    if (r <= 0 && has_deadline_ && std::chrono::steady_clock::now() >= deadline_) past_deadline_ = true;
    return r;
}

int TransStream::write(const char *buf, int n) {
    if (!withinDeadline()) return -1;
    int r = ZvStream::write(buf, n);
    noteFailure(r);
    if (r <= 0 && has_deadline_ && std::chrono::steady_clock::now() >= deadline_) past_deadline_ = true;
    return r;
}
