/*
 * Keeps a cluster's dealings with other clusters in one SQLite database: jobs sent out, jobs taken
 * in, and outcomes of moves with a count of tries. A public call hands an SQL text and a binding
 * function to change or query, which take lock_, prepare, bind and step the statement and finalise
 * it on the way out. Failure is -1 with the reason in err_, else the answer comes from the row
 * count. A positive settled time marks a row as finished, and expire deletes such rows once they
 * are old enough.
 */
#include "store/ClusterLedger.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "thread/WithoutRunLock.h"

namespace {

// The primary key allows one row per job in each table, which INSERT OR REPLACE below relies on to
// overwrite. A settled of 0 means not yet settled. IF NOT EXISTS lets open run this on a ledger
// that is already there.
const char SCHEMA[] =
    "CREATE TABLE IF NOT EXISTS zv_outbound(job_id TEXT PRIMARY KEY, cluster TEXT NOT NULL,"
    " owner TEXT NOT NULL, uid INTEGER NOT NULL, outputs BLOB NOT NULL, move_state INTEGER NOT NULL,"
    " created INTEGER NOT NULL, settled INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS zv_inbound(job_id TEXT PRIMARY KEY, from_cluster TEXT NOT NULL,"
    " state INTEGER NOT NULL, created INTEGER NOT NULL, settled INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS zv_removal(job_id TEXT PRIMARY KEY, schedd_host TEXT NOT NULL,"
    " return_code INTEGER NOT NULL, tries INTEGER NOT NULL);";

// A statement finalised on every path.
struct Stmt {
    sqlite3_stmt *s = nullptr;
    Stmt(sqlite3 *db, const char *sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
    }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    explicit operator bool() const { return s != nullptr; }
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, as packList's result is gone before
    // the statement is stepped. Parameters count from 1, the columns in col and icol from 0.
    void text(int i, const std::string &v) {
        sqlite3_bind_text(s, i, v.data(), (int)v.size(), SQLITE_TRANSIENT);
    }
    void blob(int i, const std::string &v) {
        sqlite3_bind_blob(s, i, v.data(), (int)v.size(), SQLITE_TRANSIENT);
    }
    void num(int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
    std::string col(int i) {
        // The pointer is fetched before the length, the order SQLite asks for; it is null for NULL
        // and for an empty blob.
        const void *p = sqlite3_column_blob(s, i);
        int n = sqlite3_column_bytes(s, i);
        return p ? std::string(static_cast<const char *>(p), n) : std::string();
    }
    int64_t icol(int i) { return sqlite3_column_int64(s, i); }
};

// The output list as one value: each path as its length, a colon and its bytes, so that any byte
// of a path survives.
std::string packList(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &p : v) {
        s += std::to_string(p.size());
        s += ':';
        s += p;
    }
    return s;
}

// Walks 3:a:b2:/x by length: 3 takes a:b and moves i to 5, 2 takes /x and moves i to 9, the end. A
// colon within a path is skipped over with its bytes and not taken for a separator.
std::vector<std::string> unpackList(const std::string &s) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < s.size()) {
        size_t colon = s.find(':', i);
        if (colon == std::string::npos) break;
        unsigned long n = strtoul(s.substr(i, colon - i).c_str(), nullptr, 10);
        // A length beyond the remaining bytes ends the walk and keeps the paths read so far. The
        // subtraction cannot wrap, as colon is below s.size().
        if (n > s.size() - colon - 1) break;
        v.push_back(s.substr(colon + 1, n));
        i = colon + 1 + n;
    }
    return v;
}

bool ends(int state) { return state == ClusterLedger::RELEASED || state == ClusterLedger::CANCELLED; }

// Columns are taken by position, so the SELECT lists in findOutbound and listOutbound must keep
// this order.
void readOutbound(Stmt &s, ClusterLedger::Outbound &o) {
    o.jobId = s.col(0);
    o.cluster = s.col(1);
    o.owner = s.col(2);
    o.uid = (uid_t)s.icol(3);
    o.outputs = unpackList(s.col(4));
    o.moveState = (int)s.icol(5);
    o.created = s.icol(6);
    o.settled = s.icol(7);
}

void readInbound(Stmt &s, ClusterLedger::Inbound &in) {
    in.jobId = s.col(0);
    in.fromCluster = s.col(1);
    in.state = (int)s.icol(2);
    in.created = s.icol(3);
    in.settled = s.icol(4);
}

// A call's answer from the rows its statement changed: 0 done; or 1 some, 0 none.
int done(int rows) { return rows < 0 ? -1 : 0; }
int some(int rows) { return rows < 0 ? -1 : rows > 0 ? 1 : 0; }

}  // namespace

// The caller owns the ledger returned. On failure the answer is null with the reason in err,
// copied before the half-open object is deleted.
ClusterLedger *ClusterLedger::open(const std::string &path, std::string &err) {
    ClusterLedger *l = new ClusterLedger;
    l->path_ = path;
    int rc = sqlite3_open_v2(path.c_str(), &l->db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        err = "cannot open the cluster ledger " + path + ": " +
              (l->db_ ? sqlite3_errmsg(l->db_) : sqlite3_errstr(rc));
        delete l;
        return nullptr;
    }
    // Only this daemon reads the ledger: it names users and their files.
    chmod(path.c_str(), 0600);
    sqlite3_busy_timeout(l->db_, 10000);
    // The busy timeout is set first so that these statements too wait up to 10 seconds for another
    // connection's lock. With WAL, synchronous=FULL syncs the log at every commit, so a recorded
    // job survives a power loss.
    if (l->exec("PRAGMA journal_mode=WAL") != 0 || l->exec("PRAGMA synchronous=FULL") != 0 ||
        l->exec(SCHEMA) != 0) {
        err = l->err_;
        delete l;
        return nullptr;
    }
    return l;
}

ClusterLedger::~ClusterLedger() {
    if (db_) sqlite3_close_v2(db_);
}

// Must run before another call on db_, with lock_ held, since sqlite3_errmsg tells of the latest
// call on the connection.
int ClusterLedger::fail(const char *what) {
    err_ = std::string(what) + " in the cluster ledger " + path_ + ": " + sqlite3_errmsg(db_);
    return -1;
}

int ClusterLedger::exec(const char *sql) {
    char *msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        err_ = std::string("cannot run \"") + sql + "\" in the cluster ledger " + path_ + ": " +
               (msg ? msg : "unknown error");
        sqlite3_free(msg);
        return -1;
    }
    return 0;
}

// The caller holds lock_: sqlite3_changes counts for the connection, so another thread's statement
// in between would change the answer.
template <class Bind>
int ClusterLedger::changeHeld(const char *sql, const char *what, Bind bind) {
    Stmt s(db_, sql);
    if (!s) return fail(what);
    bind(s);
    if (sqlite3_step(s.s) != SQLITE_DONE) return fail(what);
    return sqlite3_changes(db_);
}

template <class Bind>
int ClusterLedger::change(const char *sql, const char *what, Bind bind) {
    // Declared before the guard and so destroyed after it: lock_ is already free when this object
    // ends.
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    return changeHeld(sql, what, bind);
}

// Returns the number of rows handed to row, at most most. With most at 1 that reads as found or
// not found. The row function runs with lock_ held and must not call the ledger again, as
// std::mutex cannot be taken twice. After a failure the rows already handed over stay with the
// caller.
template <class Bind, class Row>
int ClusterLedger::query(const char *sql, const char *what, Bind bind, Row row, size_t most) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_, sql);
    if (!s) return fail(what);
    bind(s);
    size_t taken = 0;
    int rc = SQLITE_DONE;
    while (taken < most && (rc = sqlite3_step(s.s)) == SQLITE_ROW) {
        row(s);
        taken++;
    }
    // When the limit is reached the loop ends without a further step and rc may still be
    // SQLITE_ROW, which is no error.
    if (taken < most && rc != SQLITE_DONE) return fail(what);
    return (int)taken;
}

int ClusterLedger::recordOutbound(const Outbound &o) {
    return done(change(
        "INSERT OR REPLACE INTO zv_outbound(job_id,cluster,owner,uid,outputs,move_state,created,settled)"
        " VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
        "cannot record an outgoing job", [&](Stmt &s) {
            s.text(1, o.jobId);
            s.text(2, o.cluster);
            s.text(3, o.owner);
            s.num(4, (int64_t)o.uid);
            s.blob(5, packList(o.outputs));
            s.num(6, o.moveState);
            s.num(7, o.created);
            s.num(8, o.settled);
        }));
}

int ClusterLedger::findOutbound(const std::string &jobId, Outbound &o) {
    return query(
        "SELECT job_id,cluster,owner,uid,outputs,move_state,created,settled FROM zv_outbound"
        " WHERE job_id=?1",
        "cannot look up an outgoing job", [&](Stmt &s) { s.text(1, jobId); },
        [&](Stmt &s) { readOutbound(s, o); }, 1);
}

// Answers 1 if the owner has a job there in a state other than RELEASED, a CANCELLED one included,
// and 0 if not.
int ClusterLedger::sentFor(const std::string &cluster, const std::string &owner) {
    return query(
        "SELECT job_id FROM zv_outbound WHERE cluster=?1 AND owner=?2 AND move_state<>?3 LIMIT 1",
        "cannot look up the jobs sent for an owner",
        [&](Stmt &s) {
            s.text(1, cluster);
            s.text(2, owner);
            s.num(3, RELEASED);
        },
        [&](Stmt &) {}, 1);
}

int ClusterLedger::setMoveState(const std::string &jobId, int state, int64_t now) {
    return some(change("UPDATE zv_outbound SET move_state=?2, settled=?3 WHERE job_id=?1",
                       "cannot change a move", [&](Stmt &s) {
                           s.text(1, jobId);
                           s.num(2, state);
                           s.num(3, ends(state) ? now : 0);
                       }));
}

// The test of the old state and the change are one statement, so of two callers leaving the same
// state one gets 1 and the other 0. A 0 also means an unknown job.
int ClusterLedger::moveStateFrom(const std::string &jobId, int from, int to, int64_t now) {
    return some(change("UPDATE zv_outbound SET move_state=?3, settled=?4 WHERE job_id=?1 AND move_state=?2",
                       "cannot change a move", [&](Stmt &s) {
                           s.text(1, jobId);
                           s.num(2, from);
                           s.num(3, to);
                           s.num(4, ends(to) ? now : 0);
                       }));
}

int ClusterLedger::settleOutbound(const std::string &jobId, int64_t now) {
    // The settled=0 condition keeps the first time on a repeated call, which still answers 0
    // through done.
    return done(change("UPDATE zv_outbound SET settled=?2 WHERE job_id=?1 AND settled=0",
                       "cannot settle an outgoing job", [&](Stmt &s) {
                           s.text(1, jobId);
                           // A time of 0 would read as unsettled, so it is stored as 1.
                           s.num(2, now > 0 ? now : 1);
                       }));
}

int ClusterLedger::listOutbound(int moveState, std::vector<Outbound> &out) {
    return done(query(
        "SELECT job_id,cluster,owner,uid,outputs,move_state,created,settled FROM zv_outbound"
        " WHERE move_state=?1 ORDER BY created, job_id",
        "cannot list outgoing jobs", [&](Stmt &s) { s.num(1, moveState); },
        [&](Stmt &s) {
            Outbound o;
            readOutbound(s, o);
            out.push_back(o);
        }));
}

int ClusterLedger::recordInbound(const Inbound &in) {
    return done(
        change("INSERT OR REPLACE INTO zv_inbound(job_id,from_cluster,state,created,settled)"
               " VALUES(?1,?2,?3,?4,?5)",
               "cannot record an incoming job", [&](Stmt &s) {
                   s.text(1, in.jobId);
                   s.text(2, in.fromCluster);
                   s.num(3, in.state);
                   s.num(4, in.created);
                   // Keeps settled in step with state, whatever the caller filled in: SETTLED with
                   // a time of 0 is stored as 1, any other state as 0.
                   s.num(5, in.state == SETTLED ? (in.settled ? in.settled : 1) : 0);
               }));
}

int ClusterLedger::findInbound(const std::string &jobId, Inbound &in) {
    return query(
        "SELECT job_id,from_cluster,state,created,settled FROM zv_inbound WHERE job_id=?1",
        "cannot look up an incoming job", [&](Stmt &s) { s.text(1, jobId); },
        [&](Stmt &s) { readInbound(s, in); }, 1);
}

int ClusterLedger::setInboundState(const std::string &jobId, int state, int64_t now) {
    return some(change("UPDATE zv_inbound SET state=?2, settled=?3 WHERE job_id=?1",
                       "cannot change an incoming job", [&](Stmt &s) {
                           s.text(1, jobId);
                           s.num(2, state);
                           s.num(3, state == SETTLED ? (now > 0 ? now : 1) : 0);
                       }));
}

int ClusterLedger::listInbound(int state, std::vector<Inbound> &out) {
    return done(query(
        "SELECT job_id,from_cluster,state,created,settled FROM zv_inbound WHERE state=?1"
        " ORDER BY created, job_id",
        "cannot list incoming jobs", [&](Stmt &s) { s.num(1, state); },
        [&](Stmt &s) {
            Inbound in;
            readInbound(s, in);
            out.push_back(in);
        }));
}

int ClusterLedger::addRemoval(const Removal &r) {
    return done(
        change("INSERT OR REPLACE INTO zv_removal(job_id,schedd_host,return_code,tries) VALUES(?1,?2,?3,?4)",
               "cannot record a move's outcome", [&](Stmt &s) {
                   s.text(1, r.jobId);
                   s.text(2, r.scheddHost);
                   s.num(3, r.returnCode);
                   s.num(4, r.tries);
               }));
}

int ClusterLedger::removeRemoval(const std::string &jobId) {
    return done(change("DELETE FROM zv_removal WHERE job_id=?1", "cannot forget a move's outcome",
                       [&](Stmt &s) { s.text(1, jobId); }));
}

int ClusterLedger::countRemovalTry(const std::string &jobId) {
    // 2147483647 is INT_MAX: listRemovals reads tries into an int, so the count stops there.
    return done(change("UPDATE zv_removal SET tries=min(tries+1, 2147483647) WHERE job_id=?1",
                       "cannot count a delivery", [&](Stmt &s) { s.text(1, jobId); }));
}

int ClusterLedger::listRemovals(std::vector<Removal> &out) {
    return done(query(
        "SELECT job_id,schedd_host,return_code,tries FROM zv_removal ORDER BY job_id",
        "cannot list moves' outcomes", [](Stmt &) {},
        [&](Stmt &s) {
            Removal r;
            r.jobId = s.col(0);
            r.scheddHost = s.col(1);
            r.returnCode = (int)s.icol(2);
            r.tries = (int)s.icol(3);
            out.push_back(r);
        }));
}

int ClusterLedger::expire(int64_t now, int keepDays) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    if (keepDays < 0) keepDays = 0;
    // In 64 bits, so that a huge setting cannot wrap the cut-off.
    int64_t keep = (int64_t)keepDays * 86400;
    // With now = 1000000 and keepDays = 10, keep is 864000 and cut 136000: a row settled at 135999
    // goes, one at 136000 stays. The comparison guards the subtraction against underflow when now
    // is very low.
    int64_t cut = now > INT64_MIN + keep ? now - keep : INT64_MIN;
    int gone = 0;
    for (const char *sql : {"DELETE FROM zv_outbound WHERE settled>0 AND settled<?1",
                            "DELETE FROM zv_inbound WHERE settled>0 AND settled<?1"}) {
        // Each DELETE commits by itself. If the second fails the answer is -1, though the first
        // has already removed its rows.
        int n = changeHeld(sql, "cannot expire settled jobs", [&](Stmt &s) { s.num(1, cut); });
        if (n < 0) return -1;
        gone += n;
    }
    return gone;
}
