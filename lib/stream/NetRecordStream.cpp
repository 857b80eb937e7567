/*
 * Gives XDR one of three backings, chosen by the constructor: records over a socket, a memory
 * image to decode, or a buffer that grows as it is encoded into. For records, the xdrrec layer
 * calls read_cb and write_cb to fill and empty its buffers; these pass to the FileDesc and note a
 * time-out in timed_out_. The growable kind uses the operation table in GrowOps, which works on
 * the stream's buf_ and grow_pos_. kind_ then decides what the record, end-of-input and buffer
 * calls do.
 */
#include "stream/NetRecordStream.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "log/dprintf.h"
#include "stream/FileDesc.h"

// In seconds. The default constructor copies it into timeout_, so a change does not reach streams
// that already exist.
int NetRecordStream::timeout_interval = 120;

// XDR operations of the growable memory encoder: plain XDR bytes, no record marks, so the result
// decodes with an ordinary memory stream.
struct GrowOps {
    using Ops = std::remove_const_t<std::remove_pointer_t<decltype(XDR::x_ops)>>;
    // x_private is the pointer XDR leaves to a backing; the growable constructor stores the stream
    // itself there.
    static NetRecordStream *self(XDR *x) {
        return static_cast<NetRecordStream *>(static_cast<void *>(x->x_private));
    }

    static bool_t putbytes(XDR *x, const char *p, u_int n) {
        NetRecordStream *s = self(x);
        // Added as size_t, so that with 64 bits the limit check below sees the true total and not
        // a wrapped one; positions are kept in an unsigned int.
        size_t need = static_cast<size_t>(s->grow_pos_) + n;
        if (need > 0xffffffffu) return FALSE;
        if (need > s->buf_.size()) {
            // Doubling keeps many small puts from copying the buffer each time: 300 bytes into an
            // empty buffer go from 256 to 512 in one resize. buf_.size() is the room, while
            // grow_pos_ marks the end of the content.
            size_t cap = s->buf_.size() ? s->buf_.size() : 256;
            while (cap < need) cap *= 2;
            s->buf_.resize(cap);
        }
        if (n) std::memcpy(s->buf_.data() + s->grow_pos_, p, n);
        s->grow_pos_ += n;
        return TRUE;
    }
    static bool_t putlong(XDR *x, const long *lp) {
        // An XDR integer is four bytes, high byte first, whatever the width of long: 1 becomes 00
        // 00 00 01.
        uint32_t v = htonl(static_cast<uint32_t>(*lp));
        return putbytes(x, reinterpret_cast<const char *>(&v), 4);
    }
    static bool_t getlong(XDR *, long *) { return FALSE; }
    static bool_t getbytes(XDR *, char *, u_int) { return FALSE; }
    static u_int getpostn(XDR *x) { return self(x)->grow_pos_; }
    static bool_t setpostn(XDR *x, u_int pos) {
        NetRecordStream *s = self(x);
        // Moving back also shortens the content, as grow_pos_ is its end; moving ahead would take
        // in bytes never written.
        if (pos > s->grow_pos_) return FALSE;
        s->grow_pos_ = pos;
        return TRUE;
    }
    // Null makes the XDR routines fall back on the put calls. A direct pointer into buf_ would
    // dangle once the buffer grows.
    static int32_t *inlined(XDR *, u_int) { return nullptr; }
    static void destroy(XDR *) {}
    static bool_t control(XDR *, int, void *) { return FALSE; }

    static const Ops ops;
};

// Filled in by position, so the order must match the XDR library's operation table.
const GrowOps::Ops GrowOps::ops = {GrowOps::getlong,  GrowOps::putlong,  GrowOps::getbytes,
                                   GrowOps::putbytes, GrowOps::getpostn, GrowOps::setpostn,
                                   GrowOps::inlined,  GrowOps::destroy,  GrowOps::control};

int NetRecordStream::read_cb(void *handle, void *buf, int n) {
    NetRecordStream *s = static_cast<NetRecordStream *>(handle);
    int r = s->read(static_cast<char *>(buf), n);
    if (r <= 0) {
        // The record layer takes 0 for "try again"; the end of the input is a failure here.
        s->timed_out_ = s->sock_ && s->sock_->timedOut();
        if (r == 0) errno = ENODATA;
        if (s->timed_out_)
            dprintfx(D_STREAM, 0, "%s: read on fd %d timed out after %d seconds.\n", "NetRecordStream",
                     s->get_fd(), s->sock_->readTimeout());
        return -1;
    }
    return r;
}

int NetRecordStream::write_cb(void *handle, void *buf, int n) {
    NetRecordStream *s = static_cast<NetRecordStream *>(handle);
    int r = s->write(static_cast<const char *>(buf), n);
    // FileDesc::write answers n or -1, so anything but n is a failure for the record layer.
    if (r != n) {
        s->timed_out_ = s->sock_ && s->sock_->timedOut();
        if (s->timed_out_)
            dprintfx(D_STREAM, 0, "%s: write on fd %d timed out after %d seconds.\n", "NetRecordStream",
                     s->get_fd(), s->sock_->writeTimeout());
        return -1;
    }
    return r;
}

void NetRecordStream::init_record(unsigned int sendsize, unsigned int recvsize) {
    // The stream passes itself as the handle the callbacks get back, so it must stay at this
    // address while xdr_ is in use.
    xdrrec_create(&xdr_, sendsize, recvsize, this, read_cb, write_cb);
    // xdrrec_create leaves the direction to its caller.
    xdr_.x_op = XDR_ENCODE;
}

NetRecordStream::NetRecordStream(FileDesc *sock, unsigned int sendsize, unsigned int recvsize, int timeout,
                                 int version)
    : kind_(RECORD), sock_(sock), timeout_(timeout), peer_version_(version) {
    if (sock_) sock_->setTimeout(timeout_);
    init_record(sendsize, recvsize);
}

NetRecordStream::NetRecordStream() : kind_(RECORD), timeout_(timeout_interval) {
    init_record(DEFAULT_BUFFER, DEFAULT_BUFFER);
}

NetRecordStream::NetRecordStream(const char *data, unsigned int len) : kind_(MEMORY_DECODE) {
    // Copied, so the caller's data need not outlive the constructor.
    buf_.assign(data, data + len);
    // data() of an empty vector may be null; reserving a byte gives xdrmem_create a real address.
    if (buf_.empty()) buf_.reserve(1);
    xdrmem_create(&xdr_, buf_.data(), len, XDR_DECODE);
}

NetRecordStream::NetRecordStream(const datum &d)
    : NetRecordStream(d.dptr ? d.dptr : "", d.dsize > 0 ? static_cast<unsigned int>(d.dsize) : 0u) {}

NetRecordStream::NetRecordStream(Growable) : kind_(MEMORY_GROW) {
    xdr_.x_op = XDR_ENCODE;
    xdr_.x_ops = &GrowOps::ops;
    xdr_.x_private = static_cast<char *>(static_cast<void *>(this));
}

NetRecordStream::~NetRecordStream() {
    // The XDR layer goes first, while the socket its callbacks use still exists.
    if (xdr_.x_ops) XDR_DESTROY(&xdr_);
    xdr_.x_ops = nullptr;
    if (owns_sock_) delete sock_;
    sock_ = nullptr;
}

int NetRecordStream::get_fd() { return sock_ ? sock_->fd() : -1; }

int NetRecordStream::read(char *buf, int n) { return sock_ ? sock_->read(buf, n) : -1; }

int NetRecordStream::write(const char *buf, int n) { return sock_ ? sock_->write(buf, n) : -1; }

int NetRecordStream::send(const char *buf, int n) { return sock_ ? sock_->send(buf, n, 0) : -1; }

int NetRecordStream::recvfrom(char *buf, int n) {
    if (!sock_) return -1;
    // Holds the room on entry and the sender's address length afterwards. sendto uses both fields,
    // so a reply goes to the last sender unless setPeerAddress put in another.
    peer_addr_len_ = sizeof peer_addr_;
    return sock_->recvfrom(buf, n, 0, reinterpret_cast<struct sockaddr *>(&peer_addr_), &peer_addr_len_);
}

int NetRecordStream::sendto(const char *buf, int n) {
    if (!sock_) return -1;
    return sock_->sendto(buf, n, 0, reinterpret_cast<const struct sockaddr *>(&peer_addr_), peer_addr_len_);
}

void NetRecordStream::setPeerAddress(const struct sockaddr *a, socklen_t len) {
    // An address that is null or too long leaves the earlier one in place.
    if (!a || len > sizeof peer_addr_) return;
    std::memcpy(&peer_addr_, a, len);
    peer_addr_len_ = len;
}

bool NetRecordStream::endofrecord(bool flush) {
    if (kind_ != RECORD) return NetStream::endofrecord(flush);
    // Without a flush the finished record may stay in the buffer and go out with later ones.
    bool_t r = xdrrec_endofrecord(&xdr_, flush ? TRUE : FALSE);
    dprintfx(D_STREAM, 0, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", get_fd());
    return ok(r);
}

bool NetRecordStream::skiprecord() {
    if (kind_ != RECORD) return NetStream::skiprecord();
    bool_t r = xdrrec_skiprecord(&xdr_);
    dprintfx(D_STREAM, 0, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", get_fd());
    return ok(r);
}

bool NetRecordStream::eof() {
    switch (kind_) {
        case RECORD:
            // xdrrec_eof first skips what is left of the current record, so this may wait for the
            // peer and discards unread data.
            return xdrrec_eof(&xdr_) != 0;
        case MEMORY_DECODE:
            return xdr_getpos(&xdr_) >= buf_.size();
        case MEMORY_GROW:
            break;
    }
    return true;
}

void NetRecordStream::closeSocket() {
    if (sock_) sock_->close();
}

void NetRecordStream::setTimeout(int seconds) {
    timeout_ = seconds;
    if (sock_) sock_->setTimeout(seconds);
}

unsigned int NetRecordStream::bufferSize() const {
    if (kind_ == MEMORY_GROW) return grow_pos_;
    if (kind_ == MEMORY_DECODE) return static_cast<unsigned int>(buf_.size());
    return 0;
}

bool NetRecordStream::bufferFlush(datum &d) {
    if (kind_ != MEMORY_GROW) return false;
    // malloc pairs with the free below. At least one byte is asked for, so an empty buffer still
    // gives a pointer that is not null.
    char *p = static_cast<char *>(std::malloc(grow_pos_ ? grow_pos_ : 1));
    if (!p) return false;
    if (grow_pos_) std::memcpy(p, buf_.data(), grow_pos_);
    // The old block goes only once the new one is filled, so a failed malloc leaves d as it was.
    // d.dptr must be null or come from malloc.
    std::free(d.dptr);
    d.dptr = p;
    d.dsize = static_cast<int>(grow_pos_);
    return true;
}

void NetRecordStream::bufferReset() {
    // Only the position goes back; the memory stays for the next record.
    if (kind_ == MEMORY_GROW) grow_pos_ = 0;
}
