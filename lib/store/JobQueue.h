// The job queue file: every job the job queue daemon owns, with its steps, kept so that the daemon
// can rebuild itself after any stop. A queue named N is two files: N.pag, an SQLite database in WAL
// mode with synchronous=FULL holding one record per job and per step, and N.dir, a small header
// naming the format and release level. Format 2 keys each record by one integer made of the job's
// key and the part, on pages of 16 KiB; format 1 (a separate key index, 4 KiB pages) still reads
// and writes as before. Every operation is one transaction and is durable when it
// returns; the object serialises its own operations, and one writer at a time may have a queue open
// (an exclusive lock on N.pag, held while the object lives). Queues written before jobs were kept
// step by step hold each job's steps inside its job record; they read as before and are written
// step by step from their next update on.
#ifndef ZV_STORE_JOBQUEUE_H
#define ZV_STORE_JOBQUEUE_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream/ZvError.h"
#include "text/zvstring.h"

struct sqlite3;
struct sqlite3_stmt;
class Element;
class Job;
class Step;

class JobQueue {
public:
    // The format new queues get, the oldest one still read, and the release level of both.
    enum { FORMAT = 2, OLDEST_FORMAT = 1, LEVEL = 110 };
    // Part number of a job's own record; its steps are parts 0, 1, ...
    enum { JOB_PART = -1, JOB_ALL = -2 };

    // One stored job as bytes: the job's record and its steps' records in step order.
    struct Records {
        int key = 0;
        std::string job;
        std::vector<std::string> steps;
    };
    // Called once per stored job; a negative answer stops the scan.
    typedef std::function<int(const Records &)> RecordScan;

    // path names the queue (without .dir/.pag); flags are open(2) flags (O_RDONLY, or O_RDWR with
    // O_CREAT to make a missing queue); mode is that of the files made. When the queue cannot be
    // opened the constructor throws a ZvError* (severity 1, its code the errno, errno set too) that
    // the catcher owns and may chain to its own; err holds the same text.
    JobQueue(const char *path, int flags, int mode);
    // The converter's way in to a queue of the release level before this one: read only, and
    // locked as a writer locks it (EBUSY while a daemon has it open), since the converter renames
    // the files once it has read them. Any other level is refused as the plain constructor does.
    struct PreviousLevel {};
    enum { PREVIOUS_LEVEL = LEVEL - 1 };
    JobQueue(const char *path, PreviousLevel);
    virtual ~JobQueue();
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    // The last error of any queue in this thread, as text.
    static thread_local string err;

    const string &path() const { return path_; }
    bool readOnly() const { return readOnly_; }

    // The record statements of one format (the store's own).
    struct Sql;
    int format() const { return format_; }

    // Record operations. 0 on success; -1 on failure with errno set (ENOENT: no such job).
    int storeRecords(const Records &r);                                // replaces the job and all its steps
    int updateJobRecord(int key, const std::string &job);              // the job must be stored
    int updateStepRecord(int key, int step, const std::string &data);  // the job must be stored
    int removeRecords(int key);                                        // ENOENT when nothing was stored
    int fetchRecords(int key, Records &out);
    // 0 after every record, the callback's negative answer when it stopped, -1 on a read failure.
    int scanRecords(const RecordScan &cb);
    std::vector<int> keys();
    // Keys that have step records and no job record: steps whose job is gone.
    std::vector<int> orphanKeys();

    // Jobs in their stream form under ROUTE_FLAG (written by the job queue daemon, read as the job
    // queue file), one record per job with its steps. 0 on success, -1 with errno set.
    static const unsigned int ROUTE_FLAG;
    int store(Job &job, int flag);  // new or replacing; flag is the callers' and changes nothing
    int update(Job &job);           // the job and all its steps; the job must be stored
    int update(Step &step);         // the step's record alone; its job must be stored
    int terminate(Job &job);
    // The stored job with that key, made through Job's allocation hook, with one reference held
    // for the caller; null when there is none or its record does not decode (errno set).
    Job *fetch(int key);
    // Reads the stored record of a step of a stored job back into the step itself. 0 on success;
    // -1 with errno set (ENOENT: the job or the step is not stored; EINVAL: no job, or the record
    // does not decode).
    int fetch(Step &step);
    // Hands every stored job to cb with one reference held for it; the answer of cb is not looked at. A
    // record that does not decode is logged and passed over. The number of jobs handed over, or -1.
    int scan(int (*cb)(Job *));

    // An element's stream form under ROUTE_FLAG, and back (null when it does not decode).
    static int encodeElement(Element *e, std::string &out);
    static Element *decodeElement(const std::string &bytes);
    // A job as records: its own record without its steps, then one record per step in its order.
    static int encodeJob(Job &job, Records &out);
    // The job of those records with its steps, one reference held for the caller; null (errno set)
    // when a record does not decode.
    static Job *decodeJob(const Records &r);

    // The file's counter: the next number, kept in the file before it is handed out; -1 on failure.
    int getCluster();
    // The counter as stored, without taking a number; -1 on failure.
    int counter();
    // Records that n is in use: later numbers are above it. The counter never goes back.
    int setCluster(int n);

    // Runs work, which may call the record operations above (store, update, terminate,
    // getCluster, ...), as one transaction: one durable commit for all of them. Each operation
    // inside still succeeds or fails alone. 0 once committed, -1 (errno set) when the commit
    // failed and none of the work stays. Not durable, the commit is not waited on disk for: a
    // later durable commit carries it there (the log is written in order), a crash may lose it.
    int batch(const std::function<int()> &work, bool durable = true);

    int dataSize();    // bytes of live records
    int fileSize();    // bytes of the files on disk
    int efficiency();  // live share of the file, percent
    int compress();    // rewrites the file without its dead space; 0 on success

protected:
    // Bytes of one transaction's work; runs under the queue's lock inside BEGIN IMMEDIATE/COMMIT.
    int transact(const std::function<int()> &work);
    // The statement of sql, prepared once per connection and kept: a caller's Stmt resets it for
    // the next use. Under the queue's lock.
    sqlite3_stmt *prepare(const char *sql);
    // Runs a statement that returns no rows (BEGIN, COMMIT, SAVEPOINT, ...); an sqlite3 code.
    int exec(const char *sql);
    int fail(const char *what);
    std::mutex lock_;  // "Job Queue Database"
    std::atomic<std::thread::id> batch_owner_{};

private:
    // Format 2's keys whose first record is (or is not) the job's own; under the queue's lock.
    std::vector<int> firstRecordKeys(bool jobRecord);
    void open(int flags, int mode);
    void check_header();
    void create_schema();
    void check_pag();
    int meta_get(const char *name, long long &value);
    int meta_set(const char *name, long long value);
    int write_records(const Records &r, bool mustExist);
    // Bytes stored for a job (part JOB_ALL) or one of its parts; under the queue's lock.
    long long stored_bytes(int key, int part);
    void add_live(long long bytes) { pending_live_ += bytes; }

    void finalize_statements();

    std::map<std::string, sqlite3_stmt *> statements_;
    const Sql *sql_ = nullptr;
    int format_ = FORMAT;
    int headerFormat_ = -1;  // the format N.dir names, -1 without one
    string path_;
    string dirPath_;
    string pagPath_;
    sqlite3 *db_ = nullptr;
    // N.pag's identity while this object is counted among the process's users of the file.
    bool attached_ = false;
    unsigned long long dev_ = 0, ino_ = 0;
    bool readOnly_ = false;
    int level_ = LEVEL;          // the release level accepted
    bool lockAsWriter_ = false;  // holds the writer's lock although it only reads
    // Bytes of live records, counted once and then kept by each committed write (-1 until
    // counted), so that the size is had without reading the queue; the open transaction's change.
    long long live_ = -1;
    long long pending_live_ = 0;
};

#endif
