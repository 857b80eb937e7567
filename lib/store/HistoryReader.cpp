#include "store/HistoryReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

int read_at(int fd, void *buf, size_t n, off_t off) {
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, off);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) {
            errno = EIO;
            return -1;
        }
        p += r;
        n -= (size_t)r;
        off += r;
    }
    return 0;
}

}  // namespace

HistoryReader::HistoryReader(int fd) : fd_(fd), owned_(false) {
    struct stat st;
    size_ = fstat(fd_, &st) == 0 ? st.st_size : 0;
}

HistoryReader::HistoryReader(const char *path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)), owned_(true) {
    struct stat st;
    size_ = fd_ >= 0 && fstat(fd_, &st) == 0 ? st.st_size : 0;
}

HistoryReader::~HistoryReader() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

int HistoryReader::next(std::string &record) {
    record.clear();
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    off_t at = pos_;
    for (;;) {
        if (at + 4 > size_) break;  // no whole fragment header
        unsigned char h[4];
        if (read_at(fd_, h, 4, at) != 0) return -1;
        uint32_t word = (uint32_t)h[0] << 24 | (uint32_t)h[1] << 16 | (uint32_t)h[2] << 8 | h[3];
        bool last = word & 0x80000000u;
        off_t len = word & 0x7fffffffu;
        if (at + 4 + len > size_) break;  // the fragment runs past the end
        size_t old = record.size();
        record.resize(old + len);
        if (len && read_at(fd_, &record[old], len, at + 4) != 0) return -1;
        at += 4 + len;
        if (last) {
            pos_ = at;
            good_ = at;
            return 1;
        }
    }
    // What is left does not end a record.
    record.clear();
    torn_ = size_ - pos_;
    pos_ = size_;
    return 0;
}

long long HistoryReader::completeLength(int fd) {
    HistoryReader r(fd);
    std::string rec;
    int rc;
    while ((rc = r.next(rec)) == 1) {
    }
    return rc < 0 ? -1 : r.goodLength();
}
