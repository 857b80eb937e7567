// Reads a job history file record by record, as the accounting commands do. A last record that a
// stop cut short is not a record: it is skipped and counted in tornBytes. Bytes inside the file that
// do not frame records (a damaged header, a length that lands nowhere) are passed over up to the
// next place from which whole records follow again, and counted in damagedBytes, so that one bad
// record costs that record alone.
#ifndef ZV_STORE_HISTORYREADER_H
#define ZV_STORE_HISTORYREADER_H

#include <sys/types.h>

#include <string>
#include <vector>

class Element;

class HistoryReader {
public:
    // Reads from fd (not owned), from its start to the size it has now.
    explicit HistoryReader(int fd);
    // Opens path for reading (never through a symbolic link); valid() tells whether that worked.
    explicit HistoryReader(const char *path);
    ~HistoryReader();
    HistoryReader(const HistoryReader &) = delete;
    HistoryReader &operator=(const HistoryReader &) = delete;

    bool valid() const { return fd_ >= 0; }
    // 1 with the next record's bytes; 0 at the end; -1 on a read error (errno set).
    int next(std::string &record);
    // Bytes after the last whole record that do not make a whole record.
    long long tornBytes() const { return torn_; }
    // Bytes passed over between whole records, and in how many places.
    long long damagedBytes() const { return damaged_; }
    int damagedPlaces() const { return places_; }
    // Offset of the end of the last whole record read.
    long long goodLength() const { return good_; }
    // The places passed over so far, in the order met: offset and length of each (the torn tail
    // is not among them).
    struct Region {
        long long offset, length;
    };
    const std::vector<Region> &damagedRegions() const { return regions_; }
    // Where the record next() gave last starts.
    long long recordOffset() const { return last_start_; }

    // The element a record holds, as the job queue daemon wrote it (the caller releases it); null
    // when the record does not decode.
    static Element *decode(const std::string &record);

    // Offset of the end of the last whole record of fd's file; -1 on a read error. damaged, when
    // given, receives the bytes passed over before it.
    static long long completeLength(int fd, long long *damaged = nullptr);

private:
    // One record from at: 1 whole (end set), 0 it runs past the end of the file, -1 read error.
    int walk(off_t at, off_t &end);
    // Whether whole records follow from at: up to the end of the file, or two of them at least.
    int plausible(off_t at);
    // Whether whole records follow from at up to the end of the file or up to a tail from which
    // nothing whole follows: 1 yes, 0 no, -1 read error.
    int wholeToTail(off_t at);
    // The offset from which whole records follow again, one whose record decodes first; -1 none,
    // -2 read error.
    off_t resync(off_t from);
    // Whether the record from at decodes as an element to its very end: 1 yes, 0 no, -1 read error.
    int decodesWhole(off_t at);
    int header(off_t at, unsigned int &word);
    // Appends the data of the fragments from at to end to out: 0, or -1 on a read error.
    int gather(off_t at, off_t end, std::string &out);
    // A record from start to end may be a damaged length word that swallowed whole records: the
    // first offset inside it from which records that decode run up to end exactly; 0 none, -1
    // read error.
    off_t innerStart(off_t start, off_t end);
    // Bytes of record its element's decoding takes; -1 when it does not decode.
    static long long decodedLength(const std::string &record);
    int byteAt(off_t at);

    int fd_;
    bool owned_;
    off_t size_ = 0;
    off_t pos_ = 0;
    long long good_ = 0;
    long long torn_ = 0;
    long long damaged_ = 0;
    int places_ = 0;
    std::vector<Region> regions_;
    long long last_start_ = 0;

    // A few blocks of the file, for the many small header reads of a search.
    enum { BLOCK = 8192, BLOCKS = 4 };
    // How far past the first start that frames records a search looks for one that decodes.
    enum { RESYNC_REACH = 256 * 1024 };
    struct Block {
        off_t start = -1;
        int len = 0;
        unsigned char data[BLOCK];
    };
    Block blocks_[BLOCKS];
    int nextBlock_ = 0;
};

#endif
