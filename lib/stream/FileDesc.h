// An open descriptor (file, pipe or socket) with read and write time-outs. A wait for a slow peer
// gives up the process's run lock while it blocks and ends with an error after the time-out, so a
// peer that hangs never holds a thread for ever.
#ifndef ZV_STREAM_FILEDESC_H
#define ZV_STREAM_FILEDESC_H

#include <sys/socket.h>
#include <sys/types.h>

class FileDesc {
public:
    // Takes over fd; the destructor closes it.
    explicit FileDesc(int fd);
    FileDesc(const FileDesc &) = delete;
    FileDesc &operator=(const FileDesc &) = delete;
    virtual ~FileDesc();

    // open(2) with O_CLOEXEC added; null with errno set on failure.
    static FileDesc *open(const char *path, int flags, int mode = 0);
    // A file for data received from elsewhere: created exclusively, never through a symbolic link.
    static FileDesc *create_new(const char *path, int mode);
    // pipe(2): fds[0] the read end; answers 0 or -1.
    static int pipe(FileDesc *fds[2]);
    // A one-shot read callback on the process's event loop: cb(arg) runs once, when fd is
    // readable; it registers again for more. 0, or -1 when no loop runs here or fd is bad. The
    // loop lives in a higher layer and puts itself here.
    using ReadCallback = void (*)(void *);
    static int register_fd(int fd, ReadCallback cb, void *arg);
    static int (*register_hook)(int fd, ReadCallback cb, void *arg);
    // socket(2); null with errno set on failure.
    static FileDesc *socket(int domain, int type, int protocol);

    int fd() const { return fd_; }
    bool isSocket() const { return is_socket_; }

    // Time-outs in seconds; 0 or less waits without limit.
    void setTimeout(int seconds) { read_timeout_ = write_timeout_ = seconds; }
    void setReadTimeout(int seconds) { read_timeout_ = seconds; }
    void setWriteTimeout(int seconds) { write_timeout_ = seconds; }
    int readTimeout() const { return read_timeout_; }
    int writeTimeout() const { return write_timeout_; }
    // Whether the last failed wait ended by the time-out (errno is ETIMEDOUT then).
    bool timedOut() const { return timed_out_; }

    // One read of up to n bytes once data is there: bytes read, 0 at end of file, -1 on error or
    // time-out.
    virtual int read(void *buf, int n);
    // Writes all n bytes (several writes if need be): n, or -1 on error or time-out. A socket write
    // never raises SIGPIPE.
    virtual int write(const void *buf, int n);
    // Reads exactly n bytes: n, or -1 (input that ends early counts as an error, errno ENODATA).
    int read_fully(void *buf, int n);

    virtual int send(const void *buf, int n, int flags);
    virtual int recv(void *buf, int n, int flags);
    virtual int recvfrom(void *buf, int n, int flags, struct sockaddr *from, socklen_t *fromlen);
    virtual int sendto(const void *buf, int n, int flags, const struct sockaddr *to, socklen_t tolen);

    off_t lseek(off_t off, int whence);
    int ftruncate(off_t len);
    int sync();  // fsync
    int fstat_size(long long &size);
    int close();
    // Gives up ownership: answers the descriptor and leaves this object closed.
    int release();

protected:
    // Waits until the descriptor is readable (or writable); 1 ready, 0 time-out, -1 error.
    int wait_ready(bool for_write, int timeout_seconds);
    // wait_ready under this descriptor's time-out for the direction: 1 ready, -1 error or time-out
    // (timedOut() tells which).
    int await(bool for_write);

private:
    int fd_;
    bool is_socket_ = false;
    bool timed_out_ = false;
    int read_timeout_ = 0;
    int write_timeout_ = 0;
};

#endif
