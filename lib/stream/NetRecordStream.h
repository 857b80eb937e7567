// A record stream (XDR record marking) over a socket or pipe, or a stream over memory, and the
// identity of the peer at its other end. The identity is filled by the framework once the
// connection is authenticated, never from what the peer sends.
#ifndef ZV_STREAM_NETRECORDSTREAM_H
#define ZV_STREAM_NETRECORDSTREAM_H

#include <sys/socket.h>
#include <sys/types.h>

#include <vector>

#include "stream/NetStream.h"
#include "text/zvstring.h"

class FileDesc;

class NetRecordStream : public NetStream {
public:
    // Default time-out of a record stream's reads and writes, in seconds.
    static int timeout_interval;
    static constexpr unsigned int DEFAULT_BUFFER = 4096;
    // The send buffer of an outgoing connection or a pipe that may carry files: each fragment is
    // one write, so a file's chunks go out whole rather than in 4 KiB pieces. Only what is written
    // is touched. Answers on accepted connections keep the default.
    static constexpr unsigned int BULK_BUFFER = 64 * 1024;

    struct Growable {};
    static constexpr Growable growable{};

    // A record stream over sock (may be null: every I/O then answers -1). The stream does not own
    // sock unless setOwnsSocket(true). A timeout of 0 or less waits without limit.
    explicit NetRecordStream(FileDesc *sock, unsigned int sendsize = DEFAULT_BUFFER,
                             unsigned int recvsize = DEFAULT_BUFFER, int timeout = timeout_interval,
                             int version = -1);
    NetRecordStream();  // no socket
    // Decoding over a copy of the bytes.
    NetRecordStream(const char *data, unsigned int len);
    explicit NetRecordStream(const datum &d);
    // Encoding into a buffer that grows as needed (the bytes of one record for a store).
    explicit NetRecordStream(Growable);
    ~NetRecordStream() override;

    bool isRecordStream() const { return kind_ == RECORD; }
    bool isMemoryStream() const { return kind_ != RECORD; }

    // The slots the XDR record layer reads and writes through; -1 without a socket.
    int get_fd() override;
    virtual int read(char *buf, int n);
    virtual int recvfrom(char *buf, int n);
    virtual int write(const char *buf, int n);
    virtual int send(const char *buf, int n);
    virtual int sendto(const char *buf, int n);

    bool endofrecord(bool flush = true) override;
    bool skiprecord() override;
    bool eof() override;

    FileDesc *socket() const { return sock_; }
    void setOwnsSocket(bool owns) { owns_sock_ = owns; }
    // Closes the connection's descriptor (the socket object stays, answering -1).
    void closeSocket();
    int timeout() const { return timeout_; }
    void setTimeout(int seconds);
    // Whether an I/O of this stream failed by its time-out.
    bool timedOut() const { return timed_out_; }

    // Datagram peer address.
    struct sockaddr_storage *peerAddress() {
        return &peer_addr_;
    }
    socklen_t &peerAddressLength() { return peer_addr_len_; }
    void setPeerAddress(const struct sockaddr *a, socklen_t len);

    // Bytes encoded so far into a growable stream, or the whole buffer of a memory decoder.
    const char *bufferData() const { return buf_.data(); }
    unsigned int bufferSize() const;
    // Copies the encoded bytes into d (malloc'd; the old block is released).
    bool bufferFlush(datum &d);
    // Empties a growable stream for the next record.
    void bufferReset();

    // Peer identity, set by the framework after authentication.
    const string &userName() const { return user_name_; }
    void setUserName(const string &u) { user_name_ = u; }
    int uid() const { return uid_; }
    int gid() const { return gid_; }
    void setPeerIds(int uid, int gid) {
        uid_ = uid;
        gid_ = gid;
    }
    const string &peerMachine() const { return peer_machine_; }
    void setPeerMachine(const string &m) { peer_machine_ = m; }
    int peerVersion() const { return peer_version_; }
    void setPeerVersion(int v) { peer_version_ = v; }
    bool isZelvaneAdministrator() const { return administrator_; }
    void setAdministrator(bool a) { administrator_ = a; }
    const string &getIdentity() const { return identity_; }
    void setIdentity(const string &id) { identity_ = id; }
    bool authenticated() const { return authenticated_; }
    void setAuthenticated(bool a) { authenticated_ = a; }
    // No security context travels on our connections.
    const char *get_context_token() const { return nullptr; }
    const char *get_sec_context_token() const { return nullptr; }

private:
    enum Kind { RECORD, MEMORY_DECODE, MEMORY_GROW };
    static int read_cb(void *handle, void *buf, int n);
    static int write_cb(void *handle, void *buf, int n);
    void init_record(unsigned int sendsize, unsigned int recvsize);

    friend struct GrowOps;
    Kind kind_;
    FileDesc *sock_ = nullptr;
    bool owns_sock_ = false;
    int timeout_ = 0;
    bool timed_out_ = false;
    std::vector<char> buf_;  // memory streams
    unsigned int grow_pos_ = 0;
    struct sockaddr_storage peer_addr_ {};
    socklen_t peer_addr_len_ = 0;

    string user_name_;
    int uid_ = -1;
    int gid_ = -1;
    string peer_machine_;
    int peer_version_ = -1;
    bool administrator_ = false;
    bool authenticated_ = false;
    string identity_;
};

#endif
