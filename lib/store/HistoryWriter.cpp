/*
 * Appends records in two steps, a write under lock_ and an fsync that sync runs outside it, so
 * that threads can share one fsync. write_record puts the bytes in the file and joins them to the
 * open batch; in sync one thread takes that batch, flushes it and ends it through finish, which
 * wakes the others. The methods that close, reopen, measure or empty the file call settle first,
 * so they meet no pending batch.
 */
#include "store/HistoryWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "log/dprintf.h"
#include "store/HistoryReader.h"
#include "store/StoreFile.h"
#include "stream/FileDesc.h"
#include "stream/ZvStream.h"

const unsigned int HistoryWriter::ROUTE_FLAG =
    NetStream::makeRouteFlag(NetStream::ROUTE_SCHEDD, NetStream::ROUTE_HISTORY, 0);

// The records one fsync will cover. Writers hold it by shared_ptr, so they can still read the
// result after it has left open_.
struct HistoryWriter::Batch {
    off_t base = 0;  // the file's size before its first record
    bool done = false;
    int err = 0;
};

HistoryWriter::HistoryWriter(const char *path, Kind kind) : path_(path ? path : ""), kind_(kind) {}

HistoryWriter::~HistoryWriter() { close(); }

void HistoryWriter::drop_stream() {
    delete stream_;
    stream_ = nullptr;
}

void HistoryWriter::make_stream() {
    drop_stream();
    // The send buffer holds a fragment's header too: fragments carry kFragment bytes each.
    stream_ = new ZvStream(desc_, kFragment + 4, NetRecordStream::DEFAULT_BUFFER,
                           NetRecordStream::timeout_interval, -1);
    stream_->encode();
}

void HistoryWriter::finish(const std::shared_ptr<Batch> &b, int rc, int err) {
    if (rc != 0) {
        // A sync that failed may have left any of the records: each one not yet on disk is taken
        // back, those written during the sync with them, so a reader finds none in part.
        off_t base = b->base;
        // With base 1000, a batch ending at 1500 and a record written during the fsync up to 1800,
        // the cut to 1000 removes both, so the open batch fails with the same errno.
        if (open_) {
            open_->done = true;
            open_->err = err;
            open_.reset();
        }
        if (fd_ >= 0 && ftruncate(fd_, base) == 0) fsync(fd_);
        if (kind_ == RECORDS && desc_) make_stream();
    } else if (fd_ >= 0) {
        struct stat st;
        // A batch opened during the fsync counts in st_size but is not yet synced, so the size is
        // remembered only when there is none.
        if (!open_ && fstat(fd_, &st) == 0) {
            dev_ = st.st_dev;
            ino_ = st.st_ino;
            goodSize_ = st.st_size;
        }
    }
    b->done = true;
    b->err = rc != 0 ? err : 0;
    synced_.notify_all();
}

// The wait gives lock_ up and records may be written meanwhile, so open_ is looked at only after
// it. The fsync here keeps lock_, so no record slips in before the caller's next step.
void HistoryWriter::settle(std::unique_lock<std::mutex> &lk) {
    while (syncing_) synced_.wait(lk);
    if (!open_) return;
    std::shared_ptr<Batch> b = std::move(open_);
    int rc = fd_ >= 0 ? fsync(fd_) : -1;
    finish(b, rc, fd_ >= 0 ? errno : EBADF);
}

void HistoryWriter::close() {
    std::unique_lock<std::mutex> g(lock_);
    settle(g);
    drop_stream();
    delete desc_;  // closes fd_
    desc_ = nullptr;
    fd_ = -1;
}

int HistoryWriter::open(int mode) {
    std::unique_lock<std::mutex> g(lock_);
    settle(g);
    drop_stream();
    delete desc_;
    desc_ = nullptr;
    fd_ = -1;
    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    bool made = false;
    for (int tries = 0; fd_ < 0 && tries < 3; tries++) {
        // O_EXCL shows whether this call made the file, which decides the directory sync below. If
        // the name exists here but is gone at the plain open, the next round creates it.
        fd_ = ::open(path_.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd_ >= 0) {
            made = true;
            break;
        }
        if (errno != EEXIST) return -1;
        fd_ = ::open(path_.c_str(), flags);
        if (fd_ < 0 && errno != ENOENT) return -1;  // ENOENT: removed meanwhile, make it again
    }
    if (fd_ < 0) return -1;
    desc_ = new FileDesc(fd_);
    // The configured mode, whatever the process's file-creation mask.
    if (fchmod(fd_, mode) != 0)
        dprintfx(D_ALWAYS, 0, "History file %s: cannot set mode %03o, errno = %d.\n", path_.c_str(), mode,
                 errno);
    if (made && StoreFile::syncDirectoryOf(path_) != 0)
        dprintfx(D_ALWAYS, 0, "History file %s: cannot sync its directory, errno = %d.\n", path_.c_str(),
                 errno);
    if (kind_ != RECORDS) return 0;
    make_stream();
    struct stat st;
    if (fstat(fd_, &st) != 0) return 0;
    // goodSize_ starts at -1, which no file size equals, so the first open scans; close keeps
    // these values for the next one.
    if (st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == goodSize_) return 0;
    long long damaged = 0;
    long long good = HistoryReader::completeLength(fd_, &damaged);
    if (damaged > 0)
        dprintfx(D_ALWAYS, 0,
                 "History file %s: %lld damaged bytes inside the file are passed over; the records after "
                 "them are kept.\n",
                 path_.c_str(), damaged);
    // A negative length cuts nothing. With 9000 good bytes of 10000, the last 1000 go.
    if (good >= 0 && good < st.st_size) {
        if (ftruncate(fd_, good) == 0 && fsync(fd_) == 0)
            dprintfx(D_ALWAYS, 0,
                     "History file %s: cut off %lld bytes of a record that was not written whole.\n",
                     path_.c_str(), (long long)st.st_size - good);
    }
    if (fstat(fd_, &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        goodSize_ = st.st_size;
    }
    return 0;
}

// For 5000 bytes this gives the word 0x00001000 with 4096 bytes, then 0x80000388 with the last
// 904. Exactly 4096 bytes make one fragment, marked last.
std::string HistoryWriter::frame(const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    std::string out;
    out.reserve(n + 4 + 4 * (n / kFragment));
    // Runs once even when n is 0: an empty record is the lone word 0x80000000.
    do {
        size_t len = n > kFragment ? kFragment : n;
        uint32_t word = (uint32_t)len | (len == n ? 0x80000000u : 0);
        char h[4] = {(char)(word >> 24), (char)(word >> 16), (char)(word >> 8), (char)word};
        out.append(h, 4);
        out.append(p, len);
        p += len;
        n -= len;
    } while (n > 0);
    return out;
}

namespace {

bool put_bytes(ZvStream &s, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        // The count passed on is a u_int, which a size_t may exceed; 0xC0000000 bytes go in three
        // steps.
        u_int chunk = n > 0x40000000u ? 0x40000000u : (u_int)n;
        if (!XDR_PUTBYTES(s.xdr(), p, chunk)) return false;
        p += chunk;
        n -= chunk;
    }
    return true;
}

// Here data must be an Element pointer. The route flag is set for each record, since make_stream
// may have replaced the stream.
bool put_element(ZvStream &s, const void *data, size_t) {
    Element *const e = static_cast<Element *>(const_cast<void *>(data));
    s.setRouteFlag(HistoryWriter::ROUTE_FLAG);
    return s.route(e) && !s.failed();
}

}  // namespace

std::shared_ptr<HistoryWriter::Batch> HistoryWriter::write_record(bool (*put)(ZvStream &, const void *,
                                                                              size_t),
                                                                  const void *data, size_t n) {
    std::lock_guard<std::mutex> g(lock_);
    if (fd_ < 0 || (kind_ == RECORDS && !stream_)) {
        errno = EBADF;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) return nullptr;
    // Counts records written but not yet synced, so a cut to this length removes this record
    // alone.
    off_t before = st.st_size;
    int rc;
    if (kind_ == RECORDS) {
        errno = 0;
        rc = put(*stream_, data, n) && stream_->endofrecord(true) ? 0 : -1;
        if (rc != 0 && errno == 0) errno = EIO;
    } else {
        rc = StoreFile::writeAll(fd_, data, n);
    }
    if (rc != 0) {
        // A part of a record would make every later record unreadable: take it back, with what
        // the stream still holds of it. Records before it, still to be synced, stay.
        int e = errno;
        if (ftruncate(fd_, before) == 0 && !open_ && !syncing_) fsync(fd_);
        if (kind_ == RECORDS) make_stream();
        errno = e;
        return nullptr;
    }
    if (!open_) {
        open_ = std::make_shared<Batch>();
        open_->base = before;
    }
    return open_;
}

// Say A and B write, then both sync: A takes their batch and B waits. C, writing during the fsync,
// lands in a new batch. Once A has finished, B returns, and C finds syncing_ false and leads the
// next fsync. A batch already ended by settle gives its result at once.
int HistoryWriter::sync(const std::shared_ptr<Batch> &b) {
    if (!b) {
        errno = EINVAL;
        return -1;
    }
    std::unique_lock<std::mutex> g(lock_);
    while (!b->done) {
        if (syncing_) {
            synced_.wait(g);
            continue;
        }
        // The first to come syncs for everyone written so far; the others wait for it.
        std::shared_ptr<Batch> mine = std::move(open_);
        if (!mine) break;  // cannot happen: an unsynced batch is open or under way
        // Set before lock_ is released: settle waits on it, so close and open cannot close fd
        // during the fsync.
        syncing_ = true;
        int fd = fd_;
        g.unlock();
        int rc = fsync(fd);
        int err = errno;
        g.lock();
        syncing_ = false;
        finish(mine, rc, err);
    }
    if (b->err != 0) {
        // The fsync may have failed in another thread, and errno is per thread, so the batch
        // carries it.
        errno = b->err;
        return -1;
    }
    return 0;
}

int HistoryWriter::append_record(bool (*put)(ZvStream &, const void *, size_t), const void *data, size_t n) {
    std::shared_ptr<Batch> b = write_record(put, data, n);
    return b ? sync(b) : -1;
}

std::shared_ptr<HistoryWriter::Batch> HistoryWriter::write(Element *e) {
    if (!e || kind_ != RECORDS) {
        errno = EINVAL;
        return nullptr;
    }
    return write_record(put_element, e, 0);
}

int HistoryWriter::append(const void *data, size_t n) { return append_record(put_bytes, data, n); }

int HistoryWriter::append(Element *e) {
    if (!e || kind_ != RECORDS) {
        errno = EINVAL;
        return -1;
    }
    return append_record(put_element, e, 0);
}

long long HistoryWriter::size() {
    // Only what is on disk is counted, so that nobody is handed a record that may yet be cut back.
    std::unique_lock<std::mutex> g(lock_);
    settle(g);
    struct stat st;
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return fstat(fd_, &st) == 0 ? (long long)st.st_size : -1;
}

int HistoryWriter::empty() {
    std::unique_lock<std::mutex> g(lock_);
    // A batch left pending would keep its old base, and a failed sync would then have ftruncate
    // lengthen the emptied file with zeros.
    settle(g);
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (ftruncate(fd_, 0) != 0 || fsync(fd_) != 0) return -1;
    goodSize_ = 0;
    return 0;
}
