// Reads a job history file record by record, as the accounting commands do. A last record that a
// stop cut short is not a record: it is skipped and counted in tornBytes.
#ifndef ZV_STORE_HISTORYREADER_H
#define ZV_STORE_HISTORYREADER_H

#include <sys/types.h>

#include <string>

class HistoryReader {
public:
    // Reads from fd (not owned), from its start to the size it has now.
    explicit HistoryReader(int fd);
    // Opens path for reading; valid() tells whether that worked.
    explicit HistoryReader(const char *path);
    ~HistoryReader();
    HistoryReader(const HistoryReader &) = delete;
    HistoryReader &operator=(const HistoryReader &) = delete;

    bool valid() const { return fd_ >= 0; }
    // 1 with the next record's bytes; 0 at the end; -1 on a read error (errno set).
    int next(std::string &record);
    // Bytes after the last whole record that do not make a whole record.
    long long tornBytes() const { return torn_; }
    // Offset of the end of the last whole record read.
    long long goodLength() const { return good_; }

    // Offset of the end of the last whole record of fd's file; -1 on a read error.
    static long long completeLength(int fd);

private:
    int fd_;
    bool owned_;
    off_t size_ = 0;
    off_t pos_ = 0;
    long long good_ = 0;
    long long torn_ = 0;
};

#endif
