// File transfer between a daemon and a child over two record streams (the child's output is our
// input), and the relays between such a child and a connection. Failures are thrown as ZvError;
// one whose flags carry ZvError::IN_STEP (code 1) failed only the file, the streams stay usable.
// After any other failure the broken stream's descriptor is closed, so its get_fd() answers -1.
#ifndef ZV_STREAM_PIPEDNETFILE_H
#define ZV_STREAM_PIPEDNETFILE_H

#include "stream/NetFile.h"
#include "text/zvstring.h"

class FileDesc;
class ZvStream;

class PipedNetFile : public NetFile {
public:
    // Nothing is owned; fd may be null for the relays.
    PipedNetFile(const string &path, FileDesc *fd, ZvStream *input, ZvStream *output);
    ~PipedNetFile() override;

    // The file's contents on the output stream; the bytes sent.
    long long sendFile();
    // Contents from the input stream into the descriptor; the bytes received.
    long long receiveFile();
    // From the input stream (the child) onto the connection.
    long long forwardFileToSocket(ZvStream &conn);
    // From the connection onto the output stream (the child).
    long long forwardFileToPipe(ZvStream &conn);

private:
    [[noreturn]] void raise(const char *what, int err, bool in_step);
    long long forward(ZvStream &from, ZvStream &to);
    // send or receive over stream; a failure is raised, closing the stream when it is out of step.
    long long transfer(ZvStream *stream, long long (NetFile::*move)(), const char *what);

    ZvStream *input_;
    ZvStream *output_;
};

#endif
