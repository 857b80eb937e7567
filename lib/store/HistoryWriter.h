// Appends to a history file. A job history file is a sequence of XDR records in record marking
// (each fragment led by a four-byte big-endian word: top bit last fragment, 31 bits its length),
// written through a record stream in fragments of at most 4096 bytes; the reservation history file
// is plain text entries. Readers take fragments of any length, as older files may hold. Every append is
// synced before it returns, and a failed append leaves the file as it was before it. The file is never opened
// through a symbolic link. Appends that
// come together share one sync: each caller returns once its own record is on disk.
#ifndef ZV_STORE_HISTORYWRITER_H
#define ZV_STORE_HISTORYWRITER_H

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "text/zvstring.h"

class Element;
class FileDesc;
class ZvStream;

class HistoryWriter {
public:
    enum Kind { RECORDS, TEXT };

    HistoryWriter(const char *path, Kind kind);
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter &) = delete;
    HistoryWriter &operator=(const HistoryWriter &) = delete;

    // Opens for appending (O_RDWR|O_CREAT|O_APPEND), creating the file (its directory is synced
    // then, so that the name stays); the file gets mode whatever the process's file-creation mask.
    // For a record file, a torn last record (a stop in the middle of an append) is cut off first,
    // so that the next record starts where a reader looks for it; damage inside the file is
    // logged and left, as the records after it are still read. 0, or -1 with errno.
    int open(int mode);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const string &path() const { return path_; }

    // One record (RECORDS: data as one record through the stream; TEXT: data as it is), then fsync.
    // 0, or -1 with errno after the file was cut back to its length before the call.
    int append(const void *data, size_t n);
    // RECORDS: the element's stream form under ROUTE_FLAG as one record, then fsync; as above.
    int append(Element *e);
    // The two halves of append(Element *) for a caller that holds its own lock only while the
    // record is written: write answers the record's turn to be synced (null, errno set, when the
    // write failed and was cut back), sync waits for it. Records written meanwhile share the sync;
    // when it fails, every record not yet on disk is cut back and each of their syncs fails.
    struct Batch;
    std::shared_ptr<Batch> write(Element *e);
    int sync(const std::shared_ptr<Batch> &b);
    // The route word of history records: the job queue daemon writes, the history file reads.
    static const unsigned int ROUTE_FLAG;
    // Bytes in the file; -1 with errno when it is not open.
    long long size();
    // Empties the file (after its contents were handed over); 0 or -1 with errno.
    int empty();

    // The most bytes one fragment of a record carries.
    static constexpr size_t kFragment = 4096;
    // data as one record in record marking, in fragments as the stream writes them.
    static std::string frame(const void *data, size_t n);

private:
    // Writes one record through the stream with put; the file is cut back when it fails.
    int append_record(bool (*put)(ZvStream &, const void *, size_t), const void *data, size_t n);
    std::shared_ptr<Batch> write_record(bool (*put)(ZvStream &, const void *, size_t), const void *data,
                                        size_t n);
    // Waits for the sync under way and syncs what is written but not synced (under lock_).
    void settle(std::unique_lock<std::mutex> &lk);
    // Ends the batch under sync, and with it the open one on failure (under lock_).
    void finish(const std::shared_ptr<Batch> &b, int rc, int err);
    void make_stream();
    void drop_stream();

    string path_;
    Kind kind_;
    int fd_ = -1;
    FileDesc *desc_ = nullptr;  // fd_ for the stream, not owned by it
    ZvStream *stream_ = nullptr;
    std::mutex lock_;
    std::condition_variable synced_;
    std::shared_ptr<Batch> open_;  // written, its sync not begun
    bool syncing_ = false;
    // The file as this writer last left it, so that reopening it unchanged needs no new scan.
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    off_t goodSize_ = -1;
};

#endif
