/*
 * Moves one file as a record over an XDR stream: send writes it, receive takes it in, and relay
 * passes it from one stream to another with no file between. All three follow one sequence: name,
 * size, chunks each led by its length, a zero length, then a status. A file that cannot be read or
 * written shows in the status or the result while the sequence is carried through. A stream that
 * fails goes through lost, or through fail in relay, and counts as out of step from then on.
 */
#include "stream/NetFile.h"

#include <unistd.h>

#include <cerrno>

#include "log/dprintf.h"
#include "stream/FileDesc.h"
#include "stream/ZvStream.h"

namespace {

string base_name(const string &path) {
    int slash = path.rfind('/');
    // "/s/job000042.jcf" gives "job000042.jcf"; a path without a slash comes back whole.
    return slash < 0 ? path : path.substr(slash + 1);
}

bool route_chunk(ZvStream &s, char *data, unsigned int len) {
    unsigned int n = len;
    return s.route(n) && s.route_fixed(data, len);
}

}  // namespace

NetFile::NetFile(const string &path, FileDesc *fd, ZvStream *stream)
    : path_(path), fd_(fd), stream_(stream) {}

NetFile::~NetFile() = default;

long long NetFile::lost(int err) {
    in_step_ = false;
    error_ = err;
    errno = err;
    return -1;
}

bool NetFile::read_header(ZvStream &s, string &name, long long &size) {
    if (!s.route(name) || !s.route(size)) return false;
    // No file has a negative size, so the stream is taken as garbled.
    if (size < 0) {
        s.setFailed();
        return false;
    }
    return true;
}

bool NetFile::read_chunk_len(ZvStream &s, unsigned int &len, long long received, long long size) {
    if (!s.route(len)) return false;
    // A chunk beyond the announced size or of an absurd length is garbage: the stream is lost.
    if (len > MAX_CHUNK || static_cast<long long>(len) > size - received) {
        dprintfx(D_STREAM, 0, "NetFile: refusing a chunk of %u bytes (%lld of %lld received).\n", len,
                 received, size);
        s.setFailed();
        return false;
    }
    return true;
}

long long NetFile::send() {
    error_ = 0;
    in_step_ = true;
    if (!stream_ || !fd_) return lost(EBADF);
    ZvStream &s = *stream_;
    s.encode();
    long long size = 0;
    int status = 0;
    if (fd_->fstat_size(size) != 0 || fd_->lseek(0, SEEK_SET) < 0) {
        // A file fault does not stop the sending: with size 0 and a status set, the loop is
        // skipped and the peer still gets a whole record carrying the error number.
        status = errno ? errno : EIO;
        size = 0;
    }
    string name = base_name(path_);
    if (!s.route(name) || !s.route(size)) {
        return lost(errno ? errno : EIO);
    }
    buf_.resize(CHUNK);
    long long sent = 0;
    while (status == 0 && sent < size) {
        // Never asks for more than the announced size leaves, even if the file grows meanwhile.
        // With full reads, 150000 bytes go as 65536, 65536 and 18928.
        long long want = size - sent < CHUNK ? size - sent : CHUNK;
        int r = fd_->read(buf_.data(), static_cast<int>(want));
        if (r < 0) {
            status = errno ? errno : EIO;
            break;
        }
        if (r == 0) {
            status = ENODATA;  // the file shrank while we sent it
            break;
        }
        if (!route_chunk(s, buf_.data(), static_cast<unsigned int>(r))) {
            return lost(errno ? errno : EIO);
        }
        sent += r;
    }
    // The zero length ends the chunks after a read error as well, and the status behind it tells
    // the receiver why bytes are missing.
    unsigned int end = 0;
    if (!s.route(end) || !s.route(status) || !s.endofrecord(true)) {
        return lost(errno ? errno : EIO);
    }
    // The record is complete, so in_step_ stays true and the stream can be used further.
    if (status != 0) {
        error_ = status;
        errno = status;
        return -1;
    }
    return sent;
}

long long NetFile::receive() {
    error_ = 0;
    in_step_ = true;
    if (!stream_) return lost(EBADF);
    ZvStream &s = *stream_;
    s.decode();
    long long size = 0;
    auto broken = [&]() -> long long {
        // ENODATA means the input ended, which inside a record is a breach of protocol, hence
        // EPROTO. A time-out takes precedence over both.
        int err = errno && errno != ENODATA ? errno : EPROTO;
        return lost(s.timedOut() ? ETIMEDOUT : err);
    };
    if (!read_header(s, remote_name_, size)) return broken();
    // Without a descriptor the chunks are still read and dropped, and the result is EBADF.
    int write_error = fd_ ? 0 : EBADF;
    long long received = 0;
    buf_.resize(CHUNK);
    for (;;) {
        unsigned int len = 0;
        if (!read_chunk_len(s, len, received, size)) return broken();
        if (len == 0) break;
        // A peer may send chunks larger than CHUNK, up to MAX_CHUNK, so the buffer grows when one
        // arrives.
        if (buf_.size() < len) buf_.resize(len);
        if (!s.route_fixed(buf_.data(), len)) return broken();
        received += len;
        // After a write error keep reading, so the stream stays in step.
        if (write_error == 0 && fd_->write(buf_.data(), static_cast<int>(len)) != static_cast<int>(len))
            write_error = errno ? errno : EIO;
    }
    int status = 0;
    if (!s.route(status)) return broken();
    // The sender reported success but sent less than it announced; more cannot get past
    // read_chunk_len.
    if (write_error == 0 && status == 0 && received != size) status = ENODATA;
    // fsync answers EINVAL or EROFS for descriptors that cannot be synced, such as pipes, and that
    // does not spoil the reception.
    if (write_error == 0 && status == 0 && sync_on_receive_ && fd_->sync() != 0 && errno != EINVAL &&
        errno != EROFS)
        write_error = errno;
    // A local write error outranks the peer's status. A negative status is no error number and
    // becomes EIO.
    int err = write_error ? write_error : status;
    if (err != 0) {
        error_ = err > 0 ? err : EIO;
        errno = error_;
        return -1;
    }
    return received;
}

long long NetFile::relay(ZvStream &from, ZvStream &to, int &error, bool &in_step, bool &from_broken,
                         bool &to_broken) {
    error = 0;
    in_step = true;
    from_broken = to_broken = false;
    auto fail = [&](bool f) -> long long {
        in_step = false;
        (f ? from_broken : to_broken) = true;
        error = errno && errno != ENODATA ? errno : EPROTO;
        if ((f ? from : to).timedOut()) error = ETIMEDOUT;
        errno = error;
        return -1;
    };
    // The source broke mid-file: finish the record downstream so that side at least stays in step.
    auto source_lost = [&]() -> long long {
        // Kept across the writes to the other stream, since fail derives the reported error from
        // errno.
        int e = errno;
        unsigned int end = 0;
        int st = EPROTO;
        if (to.route(end) && to.route(st)) to.endofrecord(true);
        errno = e;
        return fail(true);
    };
    from.decode();
    to.encode();
    string name;
    long long size = 0;
    if (!read_header(from, name, size)) return fail(true);
    if (!to.route(name) || !to.route(size)) return fail(false);
    std::vector<char> buf(CHUNK);
    long long moved = 0;
    int status = 0;
    for (;;) {
        unsigned int len = 0;
        if (!read_chunk_len(from, len, moved, size)) return source_lost();
        if (len == 0) break;
        if (buf.size() < len) buf.resize(len);
        if (!from.route_fixed(buf.data(), len)) return source_lost();
        if (!route_chunk(to, buf.data(), len)) return fail(false);
        moved += len;
    }
    if (!from.route(status)) return fail(true);
    // Corrected before it is passed on, so the receiver downstream learns of the shortfall too.
    if (status == 0 && moved != size) status = ENODATA;
    unsigned int end = 0;
    if (!to.route(end) || !to.route(status) || !to.endofrecord(true)) return fail(false);
    if (status != 0) {
        error = status > 0 ? status : EIO;
        errno = error;
        return -1;
    }
    return moved;
}
