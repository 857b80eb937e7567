#include "store/JobQueue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "log/dprintf.h"
#include "model/core/Context.h"
#include "model/core/Element.h"
#include "model/job/AdapterReq.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "model/job/StepList.h"
#include "store/StoreFile.h"
#include "stream/ZvStream.h"
#include "thread/WithoutRunLock.h"

thread_local string JobQueue::err;
const unsigned int JobQueue::ROUTE_FLAG =
    NetStream::makeRouteFlag(NetStream::ROUTE_SCHEDD, NetStream::ROUTE_JOB_QUEUE, 0);

namespace {

const char HEADER_TITLE[] = "Zelvane queue";

// The queue's lock. A thread that must wait for it gives the run lock up meanwhile: the holder may
// be waiting for the disk without the run lock and need it back to go on.
std::unique_lock<std::mutex> take(std::mutex &m) {
    std::unique_lock<std::mutex> l(m, std::try_to_lock);
    if (!l.owns_lock()) {
        WithoutRunLock free;
        l.lock();
    }
    return l;
}

bool format_known(long long f) { return f >= JobQueue::OLDEST_FORMAT && f <= JobQueue::FORMAT; }

}  // namespace

// Every statement on records takes ?1 the job's key and ?2 the part where it has them, ?3 the data.
struct JobQueue::Sql {
    const char *removeJob;
    const char *insert;
    const char *replace;
    const char *updateData;
    const char *hasPart;
    const char *fetchJob;    // part, data in part order
    const char *keys;        // keys of the jobs (?1 JOB_PART), rising
    const char *partCounts;  // (the part ?2 stored, the part ?3 stored)
    const char *jobBytes;    // bytes of the job's records
    const char *partBytes;   // bytes of one record
};

namespace {

// Format 1: the key and the part in columns of their own, found through a separate index.
const JobQueue::Sql SQL_V1 = {
    "DELETE FROM zv_record WHERE qkey=?1",
    "INSERT INTO zv_record(qkey,part,data) VALUES(?1,?2,?3)",
    "INSERT OR REPLACE INTO zv_record(qkey,part,data) VALUES(?1,?2,?3)",
    "UPDATE zv_record SET data=?3 WHERE qkey=?1 AND part=?2",
    "SELECT 1 FROM zv_record WHERE qkey=?1 AND part=?2",
    "SELECT part, data FROM zv_record WHERE qkey=?1 ORDER BY part",
    "SELECT qkey FROM zv_record WHERE part=?1 ORDER BY qkey",
    "SELECT (SELECT count(*) FROM zv_record WHERE qkey=?1 AND part=?2),"
    " (SELECT count(*) FROM zv_record WHERE qkey=?1 AND part=?3)",
    "SELECT total(length(data)) FROM zv_record WHERE qkey=?1",
    "SELECT total(length(data)) FROM zv_record WHERE qkey=?1 AND part=?2",
};

// Format 2: one integer key, key * 2^32 + part + 1, so a job's records are one range of the table
// itself and a store writes no index pages.
#define ZV_ID "(?1*4294967296+(?2+1))"
#define ZV_FIRST "(?1*4294967296)"
#define ZV_LAST "(?1*4294967296+4294967295)"
const JobQueue::Sql SQL_V2 = {
    "DELETE FROM zv_record WHERE id BETWEEN " ZV_FIRST " AND " ZV_LAST,
    "INSERT INTO zv_record(id,data) VALUES"
    "(" ZV_ID ",?3)",
    "INSERT OR REPLACE INTO zv_record(id,data) VALUES"
    "(" ZV_ID ",?3)",
    "UPDATE zv_record SET data=?3 WHERE id=" ZV_ID,
    "SELECT 1 FROM zv_record WHERE id=" ZV_ID,
    "SELECT (id & 4294967295)-1, data FROM zv_record WHERE id BETWEEN " ZV_FIRST " AND " ZV_LAST
    " ORDER BY id",
    "SELECT id >> 32 FROM zv_record WHERE (id & 4294967295)=?1+1 ORDER BY id",
    "SELECT (SELECT count(*) FROM zv_record WHERE id=" ZV_ID
    "),"
    " (SELECT count(*) FROM zv_record WHERE id=?1*4294967296+(?3+1))",
    "SELECT total(length(data)) FROM zv_record WHERE id BETWEEN " ZV_FIRST " AND " ZV_LAST,
    "SELECT total(length(data)) FROM zv_record WHERE id=" ZV_ID,
};
#undef ZV_ID
#undef ZV_FIRST
#undef ZV_LAST

// Finalises a statement on every path.
// A kept statement in use: reset and unbound again when the use ends.
struct Stmt {
    sqlite3_stmt *s;
    explicit Stmt(sqlite3_stmt *st) : s(st) {}
    ~Stmt() {
        if (s) {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    operator sqlite3_stmt *() const { return s; }
};

int errno_of(sqlite3 *db, int rc) {
    int sys = db ? sqlite3_system_errno(db) : 0;
    switch (rc & 0xff) {
        case SQLITE_FULL:
            return ENOSPC;
        case SQLITE_READONLY:
            return EROFS;
        case SQLITE_PERM:
            return EACCES;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return EBUSY;
        case SQLITE_NOMEM:
            return ENOMEM;
        case SQLITE_CANTOPEN:
            return sys ? sys : ENOENT;
        case SQLITE_IOERR:
            return sys ? sys : EIO;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return EIO;
        case SQLITE_TOOBIG:
            return EFBIG;
        default:
            return sys ? sys : EIO;
    }
}

bool file_exists(const string &p, off_t *size) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return false;
    if (size) *size = st.st_size;
    return true;
}

bool dir_writable(const string &path) {
    int slash = path.rfind('/');
    string dir = slash < 0 ? string(".") : (slash == 0 ? string("/") : path.substr(0, slash));
    return access(dir.c_str(), W_OK | X_OK) == 0;
}

// The process's users of each queue file. A writer's lock on N.pag is an flock on a descriptor of
// its own; that descriptor is closed only when no connection of this process has the file open any
// more, since closing any descriptor of a file drops the record locks SQLite holds on it.
struct QueueUsers {
    int users = 0;
    bool writer = false;
    int lockFd = -1;
};
std::mutex queue_users_lock;
std::map<std::pair<unsigned long long, unsigned long long>, QueueUsers> queue_users;

// 0 once counted (a writer with the file locked); else the errno: EBUSY when another writer has it.
int queue_attach(const string &pag, bool writer, unsigned long long &dev, unsigned long long &ino) {
    struct stat st;
    if (stat(pag.c_str(), &st) != 0) return errno;
    dev = st.st_dev;
    ino = st.st_ino;
    std::lock_guard<std::mutex> g(queue_users_lock);
    auto key = std::make_pair(dev, ino);
    QueueUsers &u = queue_users[key];
    if (u.lockFd < 0) {
        // The first user of the file in this process: no connection of ours can lose a lock yet.
        u.lockFd = ::open(pag.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat now;
        if (u.lockFd < 0 || fstat(u.lockFd, &now) != 0 || now.st_dev != st.st_dev ||
            now.st_ino != st.st_ino) {
            int e = u.lockFd < 0 ? errno : EAGAIN;
            if (u.lockFd >= 0) ::close(u.lockFd);
            queue_users.erase(key);
            return e;
        }
    }
    int rc = 0;
    if (writer) {
        if (u.writer)
            rc = EBUSY;
        else if (flock(u.lockFd, LOCK_EX | LOCK_NB) != 0)
            rc = errno == EWOULDBLOCK ? EBUSY : errno;
    }
    if (rc == 0) {
        u.users++;
        if (writer) u.writer = true;
    } else if (u.users == 0) {
        ::close(u.lockFd);
        queue_users.erase(key);
    }
    return rc;
}

void queue_detach(unsigned long long dev, unsigned long long ino, bool writer) {
    std::lock_guard<std::mutex> g(queue_users_lock);
    auto it = queue_users.find({dev, ino});
    if (it == queue_users.end()) return;
    QueueUsers &u = it->second;
    if (writer && u.writer) {
        u.writer = false;
        if (u.lockFd >= 0) flock(u.lockFd, LOCK_UN);
    }
    if (--u.users <= 0) {
        if (u.lockFd >= 0) ::close(u.lockFd);
        queue_users.erase(it);
    }
}

}  // namespace

JobQueue::JobQueue(const char *path, int flags, int mode) : path_(path ? path : "") {
    dirPath_ = path_ + ".dir";
    pagPath_ = path_ + ".pag";
    try {
        open(flags, mode);
    } catch (ZvError *) {
        finalize_statements();
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        if (attached_) queue_detach(dev_, ino_, !readOnly_ || lockAsWriter_);
        attached_ = false;
        throw;
    }
}

JobQueue::JobQueue(const char *path, PreviousLevel) : path_(path ? path : "") {
    dirPath_ = path_ + ".dir";
    pagPath_ = path_ + ".pag";
    level_ = PREVIOUS_LEVEL;
    lockAsWriter_ = true;
    try {
        open(O_RDONLY, 0600);
    } catch (ZvError *) {
        finalize_statements();
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        if (attached_) queue_detach(dev_, ino_, true);
        attached_ = false;
        throw;
    }
}

JobQueue::~JobQueue() {
    std::unique_lock<std::mutex> g = take(lock_);
    finalize_statements();
    if (db_) sqlite3_close(db_);  // the last connection folds the WAL back into N.pag
    db_ = nullptr;
    if (attached_) queue_detach(dev_, ino_, !readOnly_ || lockAsWriter_);
    attached_ = false;
}

[[noreturn]] static void refuse(int errnum, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void refuse(int errnum, const char *fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    JobQueue::err = buf;
    ZvError *e = new ZvError(D_ALWAYS, 1, nullptr, "%s\n", buf);
    e->setCode(errnum);
    errno = errnum;
    throw e;
}

void JobQueue::open(int flags, int mode) {
    readOnly_ = (flags & O_ACCMODE) == O_RDONLY;
    bool create = !readOnly_ && (flags & O_CREAT);
    off_t pagSize = 0;
    bool haveDir = file_exists(dirPath_, nullptr);
    bool havePag = file_exists(pagPath_, &pagSize);

    if (haveDir && !havePag)
        refuse(ENOENT,
               "%s: The queue header %s exists but its records %s are missing; the queue is not opened.",
               path_.c_str(), dirPath_.c_str(), pagPath_.c_str());
    // No header and an empty record file: a creation that stopped before anything was stored.
    bool fresh = !haveDir && (!havePag || pagSize == 0);
    if (fresh && !create)
        refuse(ENOENT, "%s: The queue files %s and %s do not exist.", path_.c_str(), dirPath_.c_str(),
               pagPath_.c_str());
    if (haveDir) check_header();

    if (fresh && !havePag) {
        // Made here so that the mode is ours; SQLite gives its WAL files the same mode.
        int fd = ::open(pagPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            int e = errno;
            refuse(e, "%s: Cannot create %s, errno = %d (%s).", path_.c_str(), pagPath_.c_str(), e,
                   strerror(e));
        }
        fchmod(fd, mode);
        ::close(fd);
    }
    if (access(pagPath_.c_str(), readOnly_ ? R_OK : (R_OK | W_OK)) != 0) {
        int e = errno;
        refuse(e, "%s: Cannot open %s for %s, errno = %d (%s).", path_.c_str(), pagPath_.c_str(),
               readOnly_ ? "reading" : "reading and writing", e, strerror(e));
    }
    // Two writers would each trust their own view of the counter and the records.
    int e = queue_attach(pagPath_, !readOnly_ || lockAsWriter_, dev_, ino_);
    if (e == EBUSY)
        refuse(e, "%s: The queue is open for writing by another writer; it is not opened.", path_.c_str());
    if (e != 0)
        refuse(e, "%s: Cannot open %s, errno = %d (%s).", path_.c_str(), pagPath_.c_str(), e, strerror(e));
    attached_ = true;

    // A reader that may write still opens the file for writing, so that a WAL left by a stop is
    // folded back at close: the queue is then again just N.dir and N.pag, which may be renamed.
    bool sqlWrite = !readOnly_ || (access(pagPath_.c_str(), W_OK) == 0 && dir_writable(pagPath_));
    int oflags = (sqlWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(pagPath_.c_str(), &db_, oflags, nullptr);
    if (rc != SQLITE_OK) {
        int e = errno_of(db_, rc);
        refuse(e, "%s: Cannot open %s: %s.", path_.c_str(), pagPath_.c_str(),
               db_ ? sqlite3_errmsg(db_) : "no memory");
    }
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_extended_result_codes(db_, 1);

    if (fresh) {
        create_schema();
    } else {
        check_pag();
    }
    if (sqlWrite) {
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    // A statement's undo record lives only while its transaction is open: kept in memory, a store
    // makes and unlinks no scratch file beside the queue on every commit.
    sqlite3_exec(db_, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);

    if (!haveDir && !readOnly_) {
        // The header says only what the records already say; write it again when it was lost.
        string why;
        if (StoreFile::replace(dirPath_,
                               string::format("%s\nformat %d\nlevel %d\n", HEADER_TITLE, format_, (int)LEVEL),
                               mode, why) != 0)
            refuse(errno, "%s: Cannot write %s: %s.", path_.c_str(), dirPath_.c_str(), why.c_str());
        if (!fresh)
            dprintfx(D_ALWAYS, 0, "%s: The queue header %s was missing and has been written again.\n",
                     path_.c_str(), dirPath_.c_str());
    }
}

void JobQueue::check_header() {
    string text, why;
    if (StoreFile::readAll(dirPath_, text, 4096, why) != 0)
        refuse(errno, "%s: Cannot read the queue header %s: %s.", path_.c_str(), dirPath_.c_str(),
               why.c_str());
    char title[64] = "";
    int format = -1, level = -1;
    int n = sscanf(text.c_str(), "%63[^\n]\nformat %d\nlevel %d\n", title, &format, &level);
    if (n != 3 || strcmp(title, HEADER_TITLE) != 0)
        refuse(EINVAL, "%s: %s is not a queue header of this system; the queue is not opened.", path_.c_str(),
               dirPath_.c_str());
    if (!format_known(format) || level != level_)
        refuse(
            EINVAL,
            "%s: The queue is of format %d, release level %d; this program reads formats %d to %d, release "
            "level %d.%s",
            path_.c_str(), format, level, (int)OLDEST_FORMAT, (int)FORMAT, level_,
            level_ == LEVEL ? " Convert it before use." : "");
    headerFormat_ = format;
}

void JobQueue::create_schema() {
    // Larger pages hold several steps each: a store writes fewer, fuller pages.
    const char *sql =
        "PRAGMA page_size=16384;"
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=FULL;"
        "BEGIN IMMEDIATE;"
        "CREATE TABLE zv_meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
        "CREATE TABLE zv_record(id INTEGER PRIMARY KEY, data BLOB NOT NULL);";
    format_ = FORMAT;
    sql_ = &SQL_V2;
    char *msg = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) {
        string ins =
            string::format("INSERT INTO zv_meta VALUES('format',%d),('level',%d),('counter',0); COMMIT;",
                           (int)FORMAT, (int)LEVEL);
        rc = sqlite3_exec(db_, ins.c_str(), nullptr, nullptr, &msg);
    }
    if (rc != SQLITE_OK) {
        string m = msg ? msg : sqlite3_errmsg(db_);
        sqlite3_free(msg);
        int e = errno_of(db_, rc);
        exec("ROLLBACK");
        refuse(e, "%s: Cannot make the queue %s: %s.", path_.c_str(), pagPath_.c_str(), m.c_str());
    }
}

void JobQueue::check_pag() {
    // A damaged file is refused whole: nothing half-written may be taken for a job.
    Stmt q(prepare("PRAGMA quick_check"));
    int rc = q.s ? sqlite3_step(q) : SQLITE_ERROR;
    if (rc != SQLITE_ROW) {
        int e = errno_of(db_, rc);
        refuse(e == EIO ? EINVAL : e,
               "%s: %s is damaged or is not a queue file (%s); the queue is not opened.", path_.c_str(),
               pagPath_.c_str(), sqlite3_errmsg(db_));
    }
    const char *res = reinterpret_cast<const char *>(sqlite3_column_text(q, 0));
    if (!res || strcmp(res, "ok") != 0)
        refuse(EINVAL, "%s: %s is damaged (%s); the queue is not opened.", path_.c_str(), pagPath_.c_str(),
               res ? res : "no answer");
    long long format = -1, level = -1;
    if (meta_get("format", format) != 0 || meta_get("level", level) != 0)
        refuse(EINVAL, "%s: %s is not a queue file of this system; the queue is not opened.", path_.c_str(),
               pagPath_.c_str());
    if (!format_known(format) || level != level_)
        refuse(
            EINVAL,
            "%s: The queue records are of format %lld, release level %lld; this program reads formats %d to "
            "%d, release level %d.%s",
            path_.c_str(), format, level, (int)OLDEST_FORMAT, (int)FORMAT, level_,
            level_ == LEVEL ? " Convert them before use." : "");
    // A header of another format than the records' would have the queue read in the wrong layout.
    if (headerFormat_ >= 0 && headerFormat_ != format)
        refuse(EINVAL,
               "%s: The queue header says format %d but the records are of format %lld; the queue is not "
               "opened.",
               path_.c_str(), headerFormat_, format);
    format_ = (int)format;
    sql_ = format == 1 ? &SQL_V1 : &SQL_V2;
}

sqlite3_stmt *JobQueue::prepare(const char *sql) {
    // Parsing a statement costs more than running most of them: each is parsed once.
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        if (s) sqlite3_finalize(s);
        return nullptr;
    }
    statements_.emplace(sql, s);
    return s;
}

int JobQueue::exec(const char *sql) {
    Stmt q(prepare(sql));
    if (!q.s) return sqlite3_errcode(db_) != SQLITE_OK ? sqlite3_errcode(db_) : SQLITE_ERROR;
    int rc = sqlite3_step(q);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

void JobQueue::finalize_statements() {
    for (auto &e : statements_) sqlite3_finalize(e.second);
    statements_.clear();
}

int JobQueue::fail(const char *what) {
    int e = errno_of(db_, sqlite3_extended_errcode(db_));
    err = string::format("%s: %s failed: %s", path_.c_str(), what, sqlite3_errmsg(db_));
    errno = e;
    return -1;
}

int JobQueue::meta_get(const char *name, long long &value) {
    Stmt q(prepare("SELECT value FROM zv_meta WHERE name=?"));
    if (!q.s) return -1;
    sqlite3_bind_text(q, 1, name, -1, SQLITE_STATIC);
    if (sqlite3_step(q) != SQLITE_ROW) return -1;
    value = sqlite3_column_int64(q, 0);
    return 0;
}

int JobQueue::meta_set(const char *name, long long value) {
    Stmt q(prepare("UPDATE zv_meta SET value=? WHERE name=?"));
    if (!q.s) return -1;
    sqlite3_bind_int64(q, 1, value);
    sqlite3_bind_text(q, 2, name, -1, SQLITE_STATIC);
    return sqlite3_step(q) == SQLITE_DONE && sqlite3_changes(db_) == 1 ? 0 : -1;
}

int JobQueue::transact(const std::function<int()> &work) {
    if (batch_owner_.load() == std::this_thread::get_id()) {
        // Inside a batch: the operation stands or falls alone, the batch commits it.
        if (exec("SAVEPOINT zvop") != SQLITE_OK) return fail("savepoint");
        long long live = pending_live_;
        int rc = work();
        int saved = errno;
        if (rc < 0) {
            exec("ROLLBACK TO zvop");
            pending_live_ = live;
        }
        exec("RELEASE zvop");
        errno = saved;
        return rc;
    }
    std::unique_lock<std::mutex> g = take(lock_);
    if (!db_) {
        errno = EBADF;
        return -1;
    }
    if (readOnly_) {
        err = string::format("%s: the queue is open for reading only", path_.c_str());
        errno = EROFS;
        return -1;
    }
    if (exec("BEGIN IMMEDIATE") != SQLITE_OK) return fail("begin");
    int saved = 0;
    pending_live_ = 0;
    int rc = work();
    if (rc < 0) {
        saved = errno;
        if (!saved) {
            fail("write");
            saved = errno;
        }
        exec("ROLLBACK");
        pending_live_ = 0;
        errno = saved;
        return rc;
    }
    // With synchronous=FULL the commit returns once the WAL is on disk; other threads run meanwhile.
    int crc;
    {
        WithoutRunLock free;
        crc = exec("COMMIT");
    }
    if (crc != SQLITE_OK) {
        fail("commit");
        saved = errno;
        exec("ROLLBACK");
        pending_live_ = 0;
        errno = saved;
        return -1;
    }
    if (live_ >= 0) live_ += pending_live_;
    pending_live_ = 0;
    return rc;
}

int JobQueue::batch(const std::function<int()> &work, bool durable) {
    std::unique_lock<std::mutex> g = take(lock_);
    if (!db_ || readOnly_) {
        errno = db_ ? EROFS : EBADF;
        return -1;
    }
    // The level is set outside a transaction only; every other commit stays synced.
    struct Level {
        JobQueue *q;
        bool lowered;
        ~Level() {
            if (lowered) q->exec("PRAGMA synchronous=FULL");
        }
    } level{this, !durable && exec("PRAGMA synchronous=NORMAL") == SQLITE_OK};
    if (exec("BEGIN IMMEDIATE") != SQLITE_OK) return fail("begin");
    batch_owner_ = std::this_thread::get_id();
    pending_live_ = 0;
    work();
    batch_owner_ = std::thread::id();
    int crc;
    {
        WithoutRunLock free;
        crc = exec("COMMIT");
    }
    if (crc != SQLITE_OK) {
        fail("commit");
        int saved = errno;
        exec("ROLLBACK");
        pending_live_ = 0;
        errno = saved;
        return -1;
    }
    if (live_ >= 0) live_ += pending_live_;
    pending_live_ = 0;
    return 0;
}

static int put_record(JobQueue *q, sqlite3_stmt *s, int key, int part, const std::string &data) {
    (void)q;
    sqlite3_reset(s);
    sqlite3_bind_int(s, 1, key);
    sqlite3_bind_int(s, 2, part);
    sqlite3_bind_blob64(s, 3, data.data(), data.size(), SQLITE_STATIC);
    return sqlite3_step(s) == SQLITE_DONE ? 0 : -1;
}

int JobQueue::storeRecords(const Records &r) { return write_records(r, false); }

int JobQueue::write_records(const Records &r, bool mustExist) {
    return transact([&]() -> int {
        Stmt del(prepare(sql_->removeJob));
        Stmt ins(prepare(sql_->insert));
        if (!del.s || !ins.s) return fail("store");
        sqlite3_bind_int(del, 1, r.key);
        long long was = stored_bytes(r.key, JOB_ALL);
        if (was < 0 || sqlite3_step(del) != SQLITE_DONE) return fail("store");
        add_live(-was);
        if (mustExist && sqlite3_changes(db_) == 0) {
            err = string::format("%s: job %d is not stored", path_.c_str(), r.key);
            errno = ENOENT;
            return -1;
        }
        if (put_record(this, ins, r.key, JOB_PART, r.job) != 0) return fail("store");
        add_live((long long)r.job.size());
        for (size_t i = 0; i < r.steps.size(); i++) {
            if (put_record(this, ins, r.key, (int)i, r.steps[i]) != 0) return fail("store");
            add_live((long long)r.steps[i].size());
        }
        return 0;
    });
}

int JobQueue::updateJobRecord(int key, const std::string &job) {
    return transact([&]() -> int {
        Stmt up(prepare(sql_->updateData));
        if (!up.s) return fail("update");
        sqlite3_bind_int(up, 1, key);
        sqlite3_bind_int(up, 2, JOB_PART);
        sqlite3_bind_blob64(up, 3, job.data(), job.size(), SQLITE_STATIC);
        long long was = stored_bytes(key, JOB_PART);
        if (was < 0 || sqlite3_step(up) != SQLITE_DONE) return fail("update");
        if (sqlite3_changes(db_) != 1) {
            err = string::format("%s: job %d is not stored", path_.c_str(), key);
            errno = ENOENT;
            return -1;
        }
        add_live((long long)job.size() - was);
        return 0;
    });
}

int JobQueue::updateStepRecord(int key, int step, const std::string &data) {
    if (step < 0) {
        errno = EINVAL;
        return -1;
    }
    return transact([&]() -> int {
        Stmt has(prepare(sql_->hasPart));
        if (!has.s) return fail("update");
        sqlite3_bind_int(has, 1, key);
        sqlite3_bind_int(has, 2, JOB_PART);
        int rc = sqlite3_step(has);
        if (rc == SQLITE_DONE) {
            // A step without its job would be taken for a job at the next scan.
            err = string::format("%s: job %d is not stored", path_.c_str(), key);
            errno = ENOENT;
            return -1;
        }
        if (rc != SQLITE_ROW) return fail("update");
        Stmt ins(prepare(sql_->replace));
        long long was = stored_bytes(key, step);
        if (was < 0 || !ins.s || put_record(this, ins, key, step, data) != 0) return fail("update");
        add_live((long long)data.size() - was);
        return 0;
    });
}

int JobQueue::removeRecords(int key) {
    return transact([&]() -> int {
        Stmt del(prepare(sql_->removeJob));
        if (!del.s) return fail("terminate");
        sqlite3_bind_int(del, 1, key);
        long long was = stored_bytes(key, JOB_ALL);
        if (was < 0 || sqlite3_step(del) != SQLITE_DONE) return fail("terminate");
        if (sqlite3_changes(db_) == 0) {
            errno = ENOENT;
            return -1;
        }
        add_live(-was);
        return 0;
    });
}

int JobQueue::fetchRecords(int key, Records &out) {
    std::unique_lock<std::mutex> g = take(lock_);
    out = Records();
    out.key = key;
    Stmt q(prepare(sql_->fetchJob));
    if (!q.s) return fail("fetch");
    sqlite3_bind_int(q, 1, key);
    bool haveJob = false;
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        int part = sqlite3_column_int(q, 0);
        const char *p = static_cast<const char *>(sqlite3_column_blob(q, 1));
        std::string data(p ? p : "", sqlite3_column_bytes(q, 1));
        if (part == JOB_PART) {
            out.job = std::move(data);
            haveJob = true;
        } else if (part >= 0) {
            out.steps.push_back(std::move(data));
        }
    }
    if (rc != SQLITE_DONE) return fail("fetch");
    if (!haveJob) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

// Format 2 keeps a job's records in one id range, its own record first: one seek per job, to
// the first record at or after the next key's range; the key is kept when that record is (or is
// not) the job's own.
std::vector<int> JobQueue::firstRecordKeys(bool jobRecord) {
    std::vector<int> k;
    Stmt q(prepare("SELECT id FROM zv_record WHERE id>=?1 ORDER BY id LIMIT 1"));
    if (!q.s) return k;
    long long from = (long long)INT_MIN * 4294967296LL;
    for (;;) {
        sqlite3_reset(q);
        sqlite3_bind_int64(q, 1, from);
        if (sqlite3_step(q) != SQLITE_ROW) break;
        long long id = sqlite3_column_int64(q, 0);
        long long key = id >> 32;
        if (((id & 0xffffffffLL) == (long long)JOB_PART + 1) == jobRecord) k.push_back((int)key);
        if (key >= INT_MAX) break;
        from = (key + 1) * 4294967296LL;
    }
    return k;
}

std::vector<int> JobQueue::keys() {
    std::unique_lock<std::mutex> g = take(lock_);
    if (format_ >= 2) return firstRecordKeys(true);
    std::vector<int> k;
    Stmt q(prepare(sql_->keys));
    if (!q.s) return k;
    sqlite3_bind_int(q, 1, JOB_PART);
    while (sqlite3_step(q) == SQLITE_ROW) k.push_back(sqlite3_column_int(q, 0));
    return k;
}

std::vector<int> JobQueue::orphanKeys() {
    std::unique_lock<std::mutex> g = take(lock_);
    // A range that starts with a step has no job record.
    if (format_ >= 2) return firstRecordKeys(false);
    std::vector<int> k;
    Stmt q(
        prepare("SELECT DISTINCT qkey FROM zv_record WHERE qkey NOT IN "
                "(SELECT qkey FROM zv_record WHERE part=?1) ORDER BY qkey"));
    if (!q.s) return k;
    sqlite3_bind_int(q, 1, JOB_PART);
    while (sqlite3_step(q) == SQLITE_ROW) k.push_back(sqlite3_column_int(q, 0));
    return k;
}

int JobQueue::scanRecords(const RecordScan &cb) {
    // Each job is read whole and handed over without the queue's lock, so the callback may use the queue.
    for (int key : keys()) {
        Records r;
        if (fetchRecords(key, r) != 0) {
            if (errno == ENOENT) continue;  // removed meanwhile
            return -1;
        }
        int rc = cb(r);
        if (rc < 0) return rc;
    }
    return 0;
}

int JobQueue::getCluster() {
    int next = -1;
    int rc = transact([&]() -> int {
        long long c = 0;
        if (meta_get("counter", c) != 0) return fail("getCluster");
        if (c >= INT_MAX) {
            err = string::format("%s: the queue's numbers are used up", path_.c_str());
            errno = EOVERFLOW;
            return -1;
        }
        if (meta_set("counter", c + 1) != 0) return fail("getCluster");
        next = (int)(c + 1);
        return 0;
    });
    return rc == 0 ? next : -1;
}

int JobQueue::counter() {
    std::unique_lock<std::mutex> g = take(lock_);
    long long c = 0;
    if (meta_get("counter", c) != 0) return fail("counter");
    return c > INT_MAX ? INT_MAX : (int)c;
}

int JobQueue::setCluster(int n) {
    return transact([&]() -> int {
        long long c = 0;
        if (meta_get("counter", c) != 0) return fail("setCluster");
        if (n > c && meta_set("counter", n) != 0) return fail("setCluster");
        return 0;
    });
}

long long JobQueue::stored_bytes(int key, int part) {
    Stmt q(prepare(part == JOB_ALL ? sql_->jobBytes : sql_->partBytes));
    if (!q.s) return -1;
    sqlite3_bind_int(q, 1, key);
    if (part != JOB_ALL) sqlite3_bind_int(q, 2, part);
    if (sqlite3_step(q) != SQLITE_ROW) return -1;
    return (long long)sqlite3_column_double(q, 0);
}

int JobQueue::dataSize() {
    std::unique_lock<std::mutex> g = take(lock_);
    if (live_ < 0) {
        Stmt q(prepare("SELECT total(length(data)) FROM zv_record"));
        if (!q.s || sqlite3_step(q) != SQLITE_ROW) return fail("dataSize");
        live_ = (long long)sqlite3_column_double(q, 0);
    }
    return live_ > INT_MAX ? INT_MAX : (int)live_;
}

int JobQueue::fileSize() {
    off_t a = 0, b = 0;
    file_exists(pagPath_, &a);
    file_exists(pagPath_ + "-wal", &b);
    long long t = (long long)a + (long long)b;
    return t > INT_MAX ? INT_MAX : (int)t;
}

int JobQueue::efficiency() {
    long long pages = 0, freePages = 0, pageSize = 0;
    {
        std::unique_lock<std::mutex> g = take(lock_);
        Stmt a(prepare("PRAGMA page_count")), b(prepare("PRAGMA freelist_count")),
            c(prepare("PRAGMA page_size"));
        if (!a.s || !b.s || !c.s) return fail("efficiency");
        if (sqlite3_step(a) == SQLITE_ROW) pages = sqlite3_column_int64(a, 0);
        if (sqlite3_step(b) == SQLITE_ROW) freePages = sqlite3_column_int64(b, 0);
        if (sqlite3_step(c) == SQLITE_ROW) pageSize = sqlite3_column_int64(c, 0);
    }
    long long total = fileSize();
    if (total <= 0) return 100;
    long long used = (pages - freePages) * pageSize;
    if (used < 0) used = 0;
    long long eff = used * 100 / total;
    return eff > 100 ? 100 : (int)eff;
}

int JobQueue::compress() {
    std::unique_lock<std::mutex> g = take(lock_);
    if (readOnly_) {
        errno = EROFS;
        return -1;
    }
    if (sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("compress");
    // Fold the WAL back and cut it, so that the file on disk is what is live.
    if (sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("compress");
    return 0;
}

int JobQueue::encodeElement(Element *e, std::string &out) {
    ZvStream s(NetRecordStream::growable);
    s.encode();
    s.setRouteFlag(ROUTE_FLAG);
    Element *const &ref = e;
    if (!e || !s.route(ref) || s.failed()) {
        errno = EINVAL;
        return -1;
    }
    out.assign(s.bufferData(), s.bufferSize());
    return 0;
}

Element *JobQueue::decodeElement(const std::string &bytes) {
    ZvStream s(bytes.data(), (unsigned int)bytes.size());
    s.decode();
    s.setRouteFlag(ROUTE_FLAG);
    Element *e = nullptr;
    if (!s.route(e) || s.failed()) {
        if (e) zv_release_element(e);
        errno = EINVAL;
        return nullptr;
    }
    return e;
}

namespace {

// Keeps a job's own steps out of its record: each step has a record of its own.
class WithoutOwnSteps : public RouteFilter {
public:
    explicit WithoutOwnSteps(Job *job) : job_(job) {}
    int enableRoute(Element *e) override {
        Step *s = dynamic_cast<Step *>(e);
        return !s || s->job() != job_;
    }

private:
    Job *job_;
};

// A step's record in the form it has inside its job's list, so that it decodes the same either way.
int encode_step(Step *st, std::string &out) {
    ZvStream s(NetRecordStream::growable);
    s.encode();
    s.setRouteFlag(JobQueue::ROUTE_FLAG);
    s.listLocateSetting = 2;
    Element *const &ref = st;
    st->contextReadLock();
    bool ok = s.route(ref) && !s.failed();
    st->contextUnLock();
    if (!ok) {
        errno = EINVAL;
        return -1;
    }
    out.assign(s.bufferData(), s.bufferSize());
    return 0;
}

}  // namespace

int JobQueue::encodeJob(Job &job, Records &out) {
    out = Records();
    out.key = job.jobqueue_key;
    {
        ZvStream s(NetRecordStream::growable);
        s.encode();
        s.setRouteFlag(ROUTE_FLAG);
        WithoutOwnSteps filter(&job);
        RouteFilterScope scope(s, &filter);
        Element *const &ref = &job;
        if (!s.route(ref) || s.failed()) {
            errno = EINVAL;
            return -1;
        }
        out.job.assign(s.bufferData(), s.bufferSize());
    }
    UiLink<Step> *cur = nullptr;
    for (Step *st = job.getFirstStep(cur); st; st = job.getNextStep(cur)) {
        out.steps.emplace_back();
        if (encode_step(st, out.steps.back()) != 0) return -1;
    }
    return 0;
}

Job *JobQueue::decodeJob(const Records &r) {
    Element *e = decodeElement(r.job);
    if (!e || e->sub_type() != ZV_JOB_TYPE) {
        if (e) zv_release_element(e);
        errno = EINVAL;
        return nullptr;
    }
    Job *job = static_cast<Job *>(e);
    job->get_ref(nullptr);
    // A queue written before steps had records of their own has them inside the job's record.
    for (const std::string &bytes : r.steps) {
        Element *se = decodeElement(bytes);
        Step *st = se ? dynamic_cast<Step *>(se) : nullptr;
        if (!st) {
            // A job short of a step would run as if the step never was.
            if (se) zv_release_element(se);
            job->rel_ref(nullptr);
            errno = EINVAL;
            return nullptr;
        }
        job->addStep(st);
    }
    return job;
}

int JobQueue::store(Job &job, int flag) {
    (void)flag;
    Records r;
    if (encodeJob(job, r) != 0) {
        err = string::format("%s: job %s cannot be put in its stream form", path_.c_str(), job.id().c_str());
        return -1;
    }
    return storeRecords(r);
}

int JobQueue::update(Job &job) {
    Records r;
    if (encodeJob(job, r) != 0) {
        err = string::format("%s: job %s cannot be put in its stream form", path_.c_str(), job.id().c_str());
        return -1;
    }
    return write_records(r, true);
}

int JobQueue::update(Step &step) {
    Job *job = step.job();
    if (!job) {
        errno = EINVAL;
        return -1;
    }
    int index = 0;
    UiLink<Step> *cur = nullptr;
    Step *st = job->getFirstStep(cur);
    for (; st && st != &step; st = job->getNextStep(cur)) index++;
    if (!st) {
        errno = EINVAL;
        return -1;
    }
    std::string bytes;
    int rc = encode_step(&step, bytes);
    if (rc != 0) {
        err =
            string::format("%s: step %s cannot be put in its stream form", path_.c_str(), step.id().c_str());
        return -1;
    }
    int key = job->jobqueue_key;
    bool whole = false;
    rc = transact([&]() -> int {
        Stmt has(prepare(sql_->partCounts));
        if (!has.s) return fail("update");
        sqlite3_bind_int(has, 1, key);
        sqlite3_bind_int(has, 2, JOB_PART);
        sqlite3_bind_int(has, 3, index);
        if (sqlite3_step(has) != SQLITE_ROW) return fail("update");
        if (sqlite3_column_int(has, 0) == 0) {
            err = string::format("%s: job %d is not stored", path_.c_str(), key);
            errno = ENOENT;
            return -1;
        }
        // Steps still inside the job's record, or a step the record does not know yet: the job
        // is written whole, step by step from then on.
        if (sqlite3_column_int(has, 1) == 0) {
            whole = true;
            return 0;
        }
        Stmt ins(prepare(sql_->replace));
        if (!ins.s || put_record(this, ins, key, index, bytes) != 0) return fail("update");
        return 0;
    });
    if (rc == 0 && whole) return update(*job);
    return rc;
}

int JobQueue::terminate(Job &job) { return removeRecords(job.jobqueue_key); }

Job *JobQueue::fetch(int key) {
    Records r;
    if (fetchRecords(key, r) != 0) return nullptr;
    return decodeJob(r);
}

int JobQueue::fetch(Step &step) {
    Job *job = step.job();
    if (!job) {
        errno = EINVAL;
        return -1;
    }
    int index = 0;
    UiLink<Step> *cur = nullptr;
    Step *st = job->getFirstStep(cur);
    for (; st && st != &step; st = job->getNextStep(cur)) index++;
    if (!st) {
        errno = EINVAL;
        return -1;
    }
    Records r;
    if (fetchRecords(job->jobqueue_key, r) != 0) return -1;
    std::string bytes;
    if (r.steps.empty()) {
        // A queue written before steps had records of their own: the step is inside the job's.
        Job *stored = decodeJob(r);
        if (!stored) return -1;
        cur = nullptr;
        Step *s = stored->getFirstStep(cur);
        for (int i = 0; s && i < index; i++) s = stored->getNextStep(cur);
        int rc = s ? encode_step(s, bytes) : -1;
        stored->rel_ref(nullptr);
        if (!s) {
            errno = ENOENT;
            return -1;
        }
        if (rc != 0) return -1;
    } else if (size_t(index) < r.steps.size()) {
        bytes = r.steps[size_t(index)];
    } else {
        errno = ENOENT;
        return -1;
    }
    // Checked on a scratch step first, so a record that does not decode leaves the step as it was.
    Element *scratch = decodeElement(bytes);
    bool ok = scratch && dynamic_cast<Step *>(scratch);
    if (scratch) zv_release_element(scratch);
    if (ok) {
        ZvStream s(bytes.data(), (unsigned int)bytes.size());
        s.decode();
        s.setRouteFlag(ROUTE_FLAG);
        Element *e = &step;
        step.contextLock();
        // Lists whose members have no key of their own cannot be matched member by member: they
        // are read back whole. Machine entries are matched by machine.
        step.nodes->clearList();
        step.adapter_requirements->clearList();
        ok = Element::route_decode(s, e) && !s.failed() && e == &step;
        step.contextUnLock();
        if (e && e != &step) zv_release_element(e);
    }
    if (!ok) {
        err = string::format("%s: the stored record of step %s cannot be read", path_.c_str(),
                             step.id().c_str());
        errno = EINVAL;
        return -1;
    }
    return 0;
}

int JobQueue::scan(int (*cb)(Job *)) {
    int handed = 0;
    int rc = scanRecords([&](const Records &r) -> int {
        Job *job = decodeJob(r);
        if (!job) {
            dprintfx(D_ALWAYS, 0, "%s: The stored job with key %d cannot be read and is passed over.\n",
                     path_.c_str(), r.key);
            return 0;
        }
        handed++;
        if (cb) cb(job);
        return 0;
    });
    return rc < 0 ? -1 : handed;
}

namespace {
// The model stores a step through the store layer once it is linked in.
struct StepStoreHook {
    StepStoreHook() {
        Step::queueStoreFn = [](JobQueue &q, Step *s) { return s ? q.update(*s) : -1; };
        Step::queueFetchFn = [](JobQueue &q, Step *s) { return s ? q.fetch(*s) : -1; };
    }
} step_store_hook;
}  // namespace
