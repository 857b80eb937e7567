/*
 * Moves a file's contents over a pair of streams and turns the negative results of the base class
 * into thrown ZvErrors. transfer runs the base's send or receive on one stream, and forward relays
 * between two. Both close a stream that can no longer be used before they throw.
 */
#include "stream/PipedNetFile.h"

#include <cerrno>
#include <cstring>

#include "log/dprintf.h"
#include "stream/ZvError.h"
#include "stream/ZvStream.h"

PipedNetFile::PipedNetFile(const string &path, FileDesc *fd, ZvStream *input, ZvStream *output)
    : NetFile(path, fd, output), input_(input), output_(output) {}

PipedNetFile::~PipedNetFile() = default;

void PipedNetFile::raise(const char *what, int err, bool in_step) {
    unsigned long long flags = D_ALWAYS | D_NOHEADER;
    if (in_step) flags |= ZvError::IN_STEP;
    ZvError *e = new ZvError(flags, 1, nullptr, "Unable to %s file %s, errno = %d (%s).\n", what,
                             path_.c_str(), err, std::strerror(err));
    e->setCode(in_step ? 1 : 0);
    throw e;
}

long long PipedNetFile::transfer(ZvStream *stream, long long (NetFile::*move)(), const char *what) {
    // The base was constructed with the output stream, so receiving has to switch stream_ to the
    // input before the move runs.
    stream_ = stream;
    long long r = (this->*move)();
    if (r < 0) {
        // Out of step, the position in the stream is lost and later reads or writes would be
        // misread, so it is closed.
        if (!in_step_ && stream) stream->closeSocket();
        raise(what, error_, in_step_);
    }
    return r;
}

long long PipedNetFile::sendFile() { return transfer(output_, &NetFile::send, "send"); }

long long PipedNetFile::receiveFile() { return transfer(input_, &NetFile::receive, "receive"); }

long long PipedNetFile::forward(ZvStream &from, ZvStream &to) {
    int err = 0;
    bool in_step = true, from_broken = false, to_broken = false;
    long long r = relay(from, to, err, in_step, from_broken, to_broken);
    if (r < 0) {
        // Only the side that broke is closed; the other connection stays open for its owner.
        if (from_broken) from.closeSocket();
        if (to_broken) to.closeSocket();
        error_ = err;
        in_step_ = in_step;
        raise("forward", err, in_step);
    }
    return r;
}

long long PipedNetFile::forwardFileToSocket(ZvStream &conn) {
    // raise does not return, so the null stream is never dereferenced below.
    if (!input_) raise("forward", EBADF, false);
    return forward(*input_, conn);
}

long long PipedNetFile::forwardFileToPipe(ZvStream &conn) {
    if (!output_) raise("forward", EBADF, false);
    return forward(conn, *output_);
}
