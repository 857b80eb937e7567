#include "store/HistoryWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "log/dprintf.h"
#include "store/HistoryReader.h"
#include "store/StoreFile.h"

HistoryWriter::HistoryWriter(const char *path, Kind kind) : path_(path ? path : ""), kind_(kind) {}

HistoryWriter::~HistoryWriter() { close(); }

void HistoryWriter::close() {
    std::lock_guard<std::mutex> g(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int HistoryWriter::open(int mode) {
    std::lock_guard<std::mutex> g(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, mode);
    if (fd_ < 0) return -1;
    // The configured mode, whatever the process's file-creation mask.
    if (fchmod(fd_, mode) != 0)
        dprintfx(D_ALWAYS, 0, "History file %s: cannot set mode %03o, errno = %d.\n", path_.c_str(), mode, errno);
    if (kind_ != RECORDS) return 0;
    struct stat st;
    if (fstat(fd_, &st) != 0) return 0;
    if (st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == goodSize_) return 0;
    long long good = HistoryReader::completeLength(fd_);
    if (good >= 0 && good < st.st_size) {
        if (ftruncate(fd_, good) == 0 && fsync(fd_) == 0)
            dprintfx(D_ALWAYS, 0, "History file %s: cut off %lld bytes of a record that was not written whole.\n",
                     path_.c_str(), (long long)st.st_size - good);
    }
    if (fstat(fd_, &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        goodSize_ = st.st_size;
    }
    return 0;
}

std::string HistoryWriter::frame(const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    std::string out;
    out.reserve(n + 4 + 4 * (n >> 31));
    do {
        size_t len = n > 0x7fffffffu ? 0x7fffffffu : n;
        uint32_t word = (uint32_t)len | (len == n ? 0x80000000u : 0);
        char h[4] = {(char)(word >> 24), (char)(word >> 16), (char)(word >> 8), (char)word};
        out.append(h, 4);
        out.append(p, len);
        p += len;
        n -= len;
    } while (n > 0);
    return out;
}

int HistoryWriter::append(const void *data, size_t n) {
    std::lock_guard<std::mutex> g(lock_);
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) return -1;
    off_t before = st.st_size;
    int rc;
    if (kind_ == RECORDS) {
        std::string f = frame(data, n);
        rc = StoreFile::writeAll(fd_, f.data(), f.size());
    } else {
        rc = StoreFile::writeAll(fd_, data, n);
    }
    if (rc == 0) rc = fsync(fd_);
    if (rc != 0) {
        // A part of a record would make every later record unreadable: take it back.
        int e = errno;
        if (ftruncate(fd_, before) == 0) fsync(fd_);
        errno = e;
        return -1;
    }
    if (fstat(fd_, &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        goodSize_ = st.st_size;
    }
    return 0;
}

long long HistoryWriter::size() {
    std::lock_guard<std::mutex> g(lock_);
    struct stat st;
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return fstat(fd_, &st) == 0 ? (long long)st.st_size : -1;
}

int HistoryWriter::empty() {
    std::lock_guard<std::mutex> g(lock_);
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (ftruncate(fd_, 0) != 0 || fsync(fd_) != 0) return -1;
    goodSize_ = 0;
    return 0;
}
