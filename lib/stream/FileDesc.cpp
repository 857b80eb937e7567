/*
 * Wraps the system calls on one descriptor so that waiting for a peer happens in poll, under a
 * deadline and without the run lock. Reads, writes and the socket calls go through await, which
 * picks the time-out for the direction and leaves the waiting to wait_ready; the system call
 * follows once the descriptor is ready. A disk sync cannot be polled for, so sync gives up the run
 * lock by itself. The descriptor is owned, and -1 in fd_ marks an object that is closed or has
 * released it.
 */
#include "stream/FileDesc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "thread/Thread.h"

namespace {

// The monotonic clock does not jump when the wall clock is set, so a deadline built on it holds.
// Nanoseconds are cut to whole milliseconds: 2 s and 1999999 ns give 2001.
long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

FileDesc::FileDesc(int fd) : fd_(fd) {
    struct stat st;
    // The kind is found once, here, because write picks its system call by it. When fstat fails
    // the descriptor counts as no socket.
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) is_socket_ = S_ISSOCK(st.st_mode);
}

FileDesc::~FileDesc() { close(); }

FileDesc *FileDesc::open(const char *path, int flags, int mode) {
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    return new FileDesc(fd);
}

FileDesc *FileDesc::create_new(const char *path, int mode) {
    // With O_EXCL the call fails when the name already exists, even as a dangling link, so an
    // existing file is never opened or cut short.
    return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

int (*FileDesc::register_hook)(int, FileDesc::ReadCallback, void *) = nullptr;

int FileDesc::register_fd(int fd, ReadCallback cb, void *arg) {
    // Copied first, so that the test and the call use the same value.
    auto hook = register_hook;
    return hook ? hook(fd, cb, arg) : -1;
}

int FileDesc::pipe(FileDesc *fds[2]) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    fds[0] = new FileDesc(p[0]);
    fds[1] = new FileDesc(p[1]);
    return 0;
}

FileDesc *FileDesc::socket(int domain, int type, int protocol) {
    int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return nullptr;
    return new FileDesc(fd);
}

int FileDesc::wait_ready(bool for_write, int timeout_seconds) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    struct pollfd p;
    p.fd = fd_;
    p.events = for_write ? POLLOUT : POLLIN;
    // The time-out becomes a fixed point in time, so restarts after a signal do not lengthen the
    // wait; -1 stands for no limit.
    long long deadline = timeout_seconds > 0 ? now_ms() + static_cast<long long>(timeout_seconds) * 1000 : -1;
    // Nobody else may run while we hold the run lock, so give it up for the wait.
    bool had = Thread::hasControl();
    // Only a thread that held the lock gives it up and takes it back; one that came without it
    // must leave without it.
    if (had) Thread::loseControl();
    int rc;
    for (;;) {
        int wait = -1;
        if (deadline >= 0) {
            // poll gets only what is left: with a time-out of 10 s and a signal after 4 s, the
            // second call waits about 6000 ms. A deadline already past gives 0, which still looks
            // once without waiting.
            long long left = deadline - now_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        p.revents = 0;
        rc = ::poll(&p, 1, wait);
        if (rc < 0 && errno == EINTR) continue;
        break;
    }
    // Regaining the lock may change errno, and the caller needs the one poll left.
    int saved = errno;
    if (had) Thread::gainControl();
    errno = saved;
    if (rc < 0) return -1;
    if (rc == 0) return 0;
    // Error or hang-up: the read or write itself reports it.
    return 1;
}

int FileDesc::await(bool for_write) {
    timed_out_ = false;
    int w = wait_ready(for_write, for_write ? write_timeout_ : read_timeout_);
    if (w == 0) {
        timed_out_ = true;
        errno = ETIMEDOUT;
        return -1;
    }
    return w;
}

int FileDesc::read(void *buf, int n) {
    timed_out_ = false;
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        if (await(false) < 0) return -1;
        ssize_t r = ::read(fd_, buf, static_cast<size_t>(n));
        // Readiness may be gone by the time of the read, for instance when another reader took the
        // data, so this waits again, with a new time-out.
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return static_cast<int>(r);
    }
}

int FileDesc::write(const void *buf, int n) {
    timed_out_ = false;
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    const char *p = static_cast<const char *>(buf);
    int done = 0;
    // The time-out applies to each wait, not to the whole write, so a slow peer that keeps taking
    // some bytes does not run into it.
    while (done < n) {
        if (await(true) < 0) return -1;
        size_t len = static_cast<size_t>(n - done);
        // Never blocks in the kernel: a send larger than the room poll found takes what fits,
        // and the rest waits in poll, where the run lock is given up.
        ssize_t r = is_socket_ ? ::send(fd_, p + done, len, MSG_NOSIGNAL | MSG_DONTWAIT)
                               : ::write(fd_, p + done, len);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return -1;
        }
        // A short write is normal: with n at 100 and 60 bytes taken, the next round offers the 40
        // bytes from p + 60.
        done += static_cast<int>(r);
    }
    return n;
}

int FileDesc::read_fully(void *buf, int n) {
    char *p = static_cast<char *>(buf);
    int done = 0;
    while (done < n) {
        int r = read(p + done, n - done);
        if (r < 0) return -1;
        if (r == 0) {
            // ENODATA lets the caller tell input that ended early from a failed read; the bytes
            // read so far are already in buf.
            errno = ENODATA;
            return -1;
        }
        done += r;
    }
    return n;
}

namespace {

// One socket call once the descriptor is ready, repeated while a signal interrupts it.
template <typename Call>
int socket_call(Call call) {
    ssize_t r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

}  // namespace

// Unlike write, this makes one transfer after one wait: it may report fewer than n bytes, and
// EAGAIN comes back as -1.
int FileDesc::send(const void *buf, int n, int flags) {
    if (await(true) < 0) return -1;
    return socket_call([&] { return ::send(fd_, buf, static_cast<size_t>(n), flags | MSG_NOSIGNAL); });
}

int FileDesc::recv(void *buf, int n, int flags) {
    if (await(false) < 0) return -1;
    return socket_call([&] { return ::recv(fd_, buf, static_cast<size_t>(n), flags); });
}

int FileDesc::recvfrom(void *buf, int n, int flags, struct sockaddr *from, socklen_t *fromlen) {
    if (await(false) < 0) return -1;
    return socket_call([&] { return ::recvfrom(fd_, buf, static_cast<size_t>(n), flags, from, fromlen); });
}

int FileDesc::sendto(const void *buf, int n, int flags, const struct sockaddr *to, socklen_t tolen) {
    if (await(true) < 0) return -1;
    return socket_call(
        [&] { return ::sendto(fd_, buf, static_cast<size_t>(n), flags | MSG_NOSIGNAL, to, tolen); });
}

off_t FileDesc::lseek(off_t off, int whence) { return ::lseek(fd_, off, whence); }
int FileDesc::ftruncate(off_t len) { return ::ftruncate(fd_, len); }
int FileDesc::sync() {
    // Like every wait of this class, the wait for the disk lets the other threads run.
    bool had = Thread::hasControl();
    if (had) Thread::loseControl();
    int rc = ::fsync(fd_);
    int saved = errno;
    if (had) Thread::gainControl();
    errno = saved;
    return rc;
}

int FileDesc::fstat_size(long long &size) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    size = static_cast<long long>(st.st_size);
    return 0;
}

int FileDesc::close() {
    if (fd_ < 0) return 0;
    int fd = fd_;
    // Cleared before the system call, so a second close, or the destructor after an explicit
    // close, does nothing and cannot hit a descriptor number the kernel has since given to another
    // file.
    fd_ = -1;
    return ::close(fd);
}

int FileDesc::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}
