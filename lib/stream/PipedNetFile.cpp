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
    ZvError *e = new ZvError(flags, 1, nullptr, "Unable to %s file %s, errno = %d (%s).\n", what, path_.c_str(), err,
                             std::strerror(err));
    e->setCode(in_step ? 1 : 0);
    throw e;
}

long long PipedNetFile::sendFile() {
    stream_ = output_;
    long long r = send();
    if (r < 0) {
        if (!in_step_ && output_) output_->closeSocket();
        raise("send", error_, in_step_);
    }
    return r;
}

long long PipedNetFile::receiveFile() {
    stream_ = input_;
    long long r = receive();
    if (r < 0) {
        if (!in_step_ && input_) input_->closeSocket();
        raise("receive", error_, in_step_);
    }
    return r;
}

long long PipedNetFile::forward(ZvStream &from, ZvStream &to) {
    int err = 0;
    bool in_step = true, from_broken = false, to_broken = false;
    long long r = relay(from, to, err, in_step, from_broken, to_broken);
    if (r < 0) {
        if (from_broken) from.closeSocket();
        if (to_broken) to.closeSocket();
        error_ = err;
        in_step_ = in_step;
        raise("forward", err, in_step);
    }
    return r;
}

long long PipedNetFile::forwardFileToSocket(ZvStream &conn) {
    if (!input_) raise("forward", EBADF, false);
    return forward(*input_, conn);
}

long long PipedNetFile::forwardFileToPipe(ZvStream &conn) {
    if (!output_) raise("forward", EBADF, false);
    return forward(conn, *output_);
}
