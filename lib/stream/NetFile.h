// A file's bytes on a stream, as one record: the file's base name, its size (64-bit), the contents
// in counted chunks ended by an empty chunk, and the sender's status (0, or its error number).
// A read error on the sending side or a write error on the receiving side still completes the
// record, so the stream stays in step and only the file has failed.
#ifndef ZV_STREAM_NETFILE_H
#define ZV_STREAM_NETFILE_H

#include <vector>

#include "text/zvstring.h"

class FileDesc;
class ZvStream;

class NetFile {
public:
    static constexpr int CHUNK = 64 * 1024;
    static constexpr unsigned int MAX_CHUNK = 1024 * 1024;

    // Neither the descriptor nor the stream is owned.
    NetFile(const string &path, FileDesc *fd, ZvStream *stream);
    NetFile(const NetFile &) = delete;
    NetFile &operator=(const NetFile &) = delete;
    virtual ~NetFile();

    // Sends the whole file from its start and ends the record: the bytes sent, or -1 with errno set.
    long long send();
    // Receives a file sent by send into the descriptor: the bytes received, or -1 with errno set.
    // The record's end is left for the caller to skip.
    long long receive();

    // Whether receive syncs the file it wrote (default); a caller that copies the bytes on to a
    // file it syncs itself may leave it off.
    void setSyncOnReceive(bool on) { sync_on_receive_ = on; }

    const string &path() const { return path_; }
    // The base name the peer sent (never a path to open).
    const string &remoteName() const { return remote_name_; }
    // After a failure: the error number, and whether the stream is still at the record's end.
    int error() const { return error_; }
    bool inStep() const { return in_step_; }

    // Copies one transfer from one stream to the other and ends the record on the second.
    // from_broken / to_broken tell which stream failed when the result is -1.
    static long long relay(ZvStream &from, ZvStream &to, int &error, bool &in_step, bool &from_broken,
                           bool &to_broken);

protected:
    // Records a failure that left the stream out of step: -1 with errno err.
    long long lost(int err);
    static bool read_header(ZvStream &s, string &name, long long &size);
    // Next chunk length: 0 at the terminator; false on a failed or absurd length.
    static bool read_chunk_len(ZvStream &s, unsigned int &len, long long received, long long size);

    string path_;
    FileDesc *fd_;
    ZvStream *stream_;
    string remote_name_;
    int error_ = 0;
    bool in_step_ = true;
    bool sync_on_receive_ = true;
    std::vector<char> buf_;
};

#endif
