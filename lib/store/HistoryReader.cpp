#include "store/HistoryReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "model/core/Element.h"
#include "store/HistoryWriter.h"
#include "stream/ZvStream.h"
#include "util/zvfile.h"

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

HistoryReader::HistoryReader(const char *path) : fd_(openRegularFile(path, O_NOFOLLOW)), owned_(true) {
    struct stat st;
    size_ = fd_ >= 0 && fstat(fd_, &st) == 0 ? st.st_size : 0;
}

HistoryReader::~HistoryReader() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

int HistoryReader::byteAt(off_t at) {
    off_t start = at - at % BLOCK;
    for (Block &b : blocks_)
        if (b.start == start) return at - start < b.len ? b.data[at - start] : -1;
    Block &b = blocks_[nextBlock_];
    nextBlock_ = (nextBlock_ + 1) % BLOCKS;
    off_t len = size_ - start < (off_t)BLOCK ? size_ - start : (off_t)BLOCK;
    b.start = -1;
    if (len > 0 && read_at(fd_, b.data, (size_t)len, start) != 0) return -2;
    b.start = start;
    b.len = (int)len;
    return at - start < b.len ? b.data[at - start] : -1;
}

int HistoryReader::header(off_t at, unsigned int &word) {
    word = 0;
    for (int i = 0; i < 4; i++) {
        int c = byteAt(at + i);
        if (c == -2) return -1;
        if (c < 0) {
            errno = EIO;
            return -1;
        }
        word = word << 8 | (unsigned int)c;
    }
    return 0;
}

int HistoryReader::walk(off_t at, off_t &end) {
    for (;;) {
        if (at + 4 > size_) return 0;  // no whole fragment header
        unsigned int word;
        if (header(at, word) != 0) return -1;
        off_t len = word & 0x7fffffffu;
        if (at + 4 + len > size_) return 0;  // the fragment runs past the end
        at += 4 + len;
        if (word & 0x80000000u) {
            end = at;
            return 1;
        }
    }
}

int HistoryReader::plausible(off_t at) {
    for (int whole = 0;;) {
        if (at == size_) return whole >= 1;
        off_t end;
        int w = walk(at, end);
        if (w <= 0) return w;
        if (++whole >= 2) return 1;
        at = end;
    }
}

int HistoryReader::wholeToTail(off_t at) {
    for (;;) {
        if (at == size_) return 1;
        off_t end;
        int w = walk(at, end);
        if (w < 0) return -1;
        if (w == 1) {
            at = end;
            continue;
        }
        // Nothing whole starts again after the last whole record: that is the torn tail.
        off_t c = resync(at + 1);
        return c == -2 ? -1 : c == -1;
    }
}

off_t HistoryReader::resync(off_t from) {
    // The payload of a damaged record can frame records too. A start from which a record decodes
    // to its very end is the job queue daemon's own and is taken first; failing one within reach,
    // the first start that frames records (files of records that are no elements).
    off_t first = -1;
    for (off_t c = from; c + 4 <= size_; c++) {
        if (first >= 0 && c - first > RESYNC_REACH) break;
        int p = plausible(c);
        if (p < 0) return -2;
        if (!p) continue;
        if (first < 0) first = c;
        int d = decodesWhole(c);
        if (d < 0) return -2;
        if (d) return c;
    }
    return first;
}

int HistoryReader::decodesWhole(off_t at) {
    off_t end = 0;
    int w = walk(at, end);
    if (w <= 0) return w;
    std::string rec;
    if (gather(at, end, rec) != 0) return -1;
    long long used = decodedLength(rec);
    return used >= 0 && used == (long long)rec.size() ? 1 : 0;
}

off_t HistoryReader::innerStart(off_t start, off_t end) {
    // Its own fragments' headers are no inner start.
    std::vector<off_t> own;
    for (off_t at = start; at < end;) {
        unsigned int word;
        if (header(at, word) != 0) return -1;
        own.push_back(at);
        at += 4 + (off_t)(word & 0x7fffffffu);
    }
    // reach[k]: fragments from start + 4k run up to end exactly, the last one closing a record.
    // The job queue daemon's records are XDR: their fragments are whole words, never empty.
    off_t slots = (end - start) / 4;
    if (slots < 2) return 0;
    std::vector<char> reach(static_cast<size_t>(slots), 0);
    for (off_t k = slots - 1; k >= 1; k--) {
        off_t at = start + 4 * k;
        unsigned int word;
        if (header(at, word) != 0) return -1;
        off_t len = word & 0x7fffffffu;
        if (len == 0 || len % 4 || at + 4 + len > end) continue;
        off_t next = at + 4 + len;
        // With end inside a last partial word, the slot next lands on may be past the slots.
        off_t slot = (next - start) / 4;
        reach[k] = next == end ? (word & 0x80000000u) != 0 : slot < slots && reach[slot];
    }
    // A candidate is believed only when every record from it decodes: the payload of an intact
    // record can look like framing, it does not look like records.
    auto recordsFrom = [&](off_t at) -> int {
        for (off_t r = at; r < end;) {
            off_t rend = 0;
            if (walk(r, rend) != 1 || rend > end) return 0;
            std::string rec;
            if (gather(r, rend, rec) != 0) return -1;
            Element *e = decode(rec);
            if (!e) return 0;
            zv_release_element(e);
            r = rend;
        }
        return 1;
    };
    // A record cut at one of its fragment boundaries takes the next record's fragments for its
    // own: a header of its own fragments is tried first, each one.
    for (size_t i = 1; i < own.size(); i++) {
        off_t k = (own[i] - start) / 4;
        if ((own[i] - start) % 4 || k >= slots || !reach[k]) continue;
        int r = recordsFrom(own[i]);
        if (r < 0) return -1;
        if (r) return own[i];
    }
    int tries = 0;
    for (off_t k = 1; k < slots && tries < 4; k++) {
        off_t at = start + 4 * k;
        if (!reach[k] || std::find(own.begin(), own.end(), at) != own.end()) continue;
        tries++;
        int r = recordsFrom(at);
        if (r < 0) return -1;
        if (r) return at;
    }
    return 0;
}

int HistoryReader::gather(off_t at, off_t end, std::string &out) {
    while (at < end) {
        unsigned int word;
        if (header(at, word) != 0) return -1;
        size_t len = word & 0x7fffffffu;
        size_t old = out.size();
        out.resize(old + len);
        if (len && read_at(fd_, &out[old], len, at + 4) != 0) return -1;
        at += 4 + (off_t)len;
    }
    return 0;
}

int HistoryReader::next(std::string &record) {
    record.clear();
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    while (pos_ < size_) {
        off_t end = 0, c = -1;
        int w = walk(pos_, end);
        if (w < 0) return -1;
        if (w == 1) {
            // A length changed inside the file frames a record that ends where nothing follows;
            // the record stands unless whole records start again inside it.
            int p = end == size_ ? 1 : plausible(end);
            // Whole records up to a cut-short tail frame this one as well as the end of the file
            // does: a stop in the middle of an append leaves nothing else behind.
            if (p == 0) p = wholeToTail(end);
            if (p < 0) return -1;
            // A record that decodes to its very end is whole whatever follows it: damaged bytes
            // after it are passed over from its end on, and it is not searched for a start.
            if (!p && (p = decodesWhole(pos_)) < 0) return -1;
            if (!p && (c = resync(pos_ + 1)) == -2) return -1;
            if (p || c < 0 || c >= end) {
                if (gather(pos_, end, record) != 0) return -1;
                // A record that decodes to its end is whole. One that does not, or leaves bytes
                // over, may be a length word that swallowed the records after it.
                long long used = decodedLength(record);
                off_t inner = 0;
                if ((used < 0 || (long long)record.size() - used >= 8) && (inner = innerStart(pos_, end)) < 0)
                    return -1;
                if (inner > 0) {
                    // They are read; the damaged one is passed over.
                    record.clear();
                    regions_.push_back(Region{(long long)pos_, (long long)(inner - pos_)});
                    damaged_ += inner - pos_;
                    places_++;
                    pos_ = inner;
                    continue;
                }
                last_start_ = pos_;
                pos_ = end;
                good_ = end;
                return 1;
            }
        } else if ((c = resync(pos_ + 1)) == -2) {
            return -1;
        }
        if (c < 0) {
            // Nothing whole after this point: what a stop in the middle of an append leaves.
            torn_ = size_ - pos_;
            pos_ = size_;
            break;
        }
        regions_.push_back(Region{(long long)pos_, (long long)(c - pos_)});
        damaged_ += c - pos_;
        places_++;
        pos_ = c;
    }
    return 0;
}

long long HistoryReader::completeLength(int fd, long long *damaged) {
    HistoryReader r(fd);
    std::string rec;
    int rc;
    while ((rc = r.next(rec)) == 1) {
    }
    if (damaged) *damaged = r.damagedBytes();
    return rc < 0 ? -1 : r.goodLength();
}

long long HistoryReader::decodedLength(const std::string &record) {
    ZvStream s(record.data(), static_cast<unsigned int>(record.size()));
    s.decode();
    s.setRouteFlag(HistoryWriter::ROUTE_FLAG);
    Element *e = nullptr;
    bool ok = s.route(e);
    if (e) zv_release_element(e);
    if (!ok || !e) return -1;
    return static_cast<long long>(xdr_getpos(s.xdr()));
}

Element *HistoryReader::decode(const std::string &record) {
    ZvStream s(record.data(), static_cast<unsigned int>(record.size()));
    s.decode();
    s.setRouteFlag(HistoryWriter::ROUTE_FLAG);
    Element *e = nullptr;
    if (!s.route(e)) {
        if (e) zv_release_element(e);
        return nullptr;
    }
    return e;
}
