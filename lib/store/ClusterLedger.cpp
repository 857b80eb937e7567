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
    void text(int i, const std::string &v) {
        sqlite3_bind_text(s, i, v.data(), (int)v.size(), SQLITE_TRANSIENT);
    }
    void blob(int i, const std::string &v) {
        sqlite3_bind_blob(s, i, v.data(), (int)v.size(), SQLITE_TRANSIENT);
    }
    void num(int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
    std::string col(int i) {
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

std::vector<std::string> unpackList(const std::string &s) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < s.size()) {
        size_t colon = s.find(':', i);
        if (colon == std::string::npos) break;
        unsigned long n = strtoul(s.substr(i, colon - i).c_str(), nullptr, 10);
        if (n > s.size() - colon - 1) break;
        v.push_back(s.substr(colon + 1, n));
        i = colon + 1 + n;
    }
    return v;
}

bool ends(int state) { return state == ClusterLedger::RELEASED || state == ClusterLedger::CANCELLED; }

}  // namespace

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

int ClusterLedger::recordOutbound(const Outbound &o) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_,
           "INSERT OR REPLACE INTO zv_outbound(job_id,cluster,owner,uid,outputs,move_state,created,settled)"
           " VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
    if (!s) return fail("cannot record an outgoing job");
    s.text(1, o.jobId);
    s.text(2, o.cluster);
    s.text(3, o.owner);
    s.num(4, (int64_t)o.uid);
    s.blob(5, packList(o.outputs));
    s.num(6, o.moveState);
    s.num(7, o.created);
    s.num(8, o.settled);
    if (sqlite3_step(s.s) != SQLITE_DONE) return fail("cannot record an outgoing job");
    return 0;
}

int ClusterLedger::findOutbound(const std::string &jobId, Outbound &o) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_,
           "SELECT job_id,cluster,owner,uid,outputs,move_state,created,settled FROM zv_outbound"
           " WHERE job_id=?1");
    if (!s) return fail("cannot look up an outgoing job");
    s.text(1, jobId);
    int rc = sqlite3_step(s.s);
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return fail("cannot look up an outgoing job");
    o.jobId = s.col(0);
    o.cluster = s.col(1);
    o.owner = s.col(2);
    o.uid = (uid_t)s.icol(3);
    o.outputs = unpackList(s.col(4));
    o.moveState = (int)s.icol(5);
    o.created = s.icol(6);
    o.settled = s.icol(7);
    return 1;
}

int ClusterLedger::setMoveState(const std::string &jobId, int state, int64_t now) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_, "UPDATE zv_outbound SET move_state=?2, settled=?3 WHERE job_id=?1");
    if (!s) return fail("cannot change a move");
    s.text(1, jobId);
    s.num(2, state);
    s.num(3, ends(state) ? now : 0);
    if (sqlite3_step(s.s) != SQLITE_DONE) return fail("cannot change a move");
    return sqlite3_changes(db_) > 0 ? 1 : 0;
}

int ClusterLedger::moveStateFrom(const std::string &jobId, int from, int to, int64_t now) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_, "UPDATE zv_outbound SET move_state=?3, settled=?4 WHERE job_id=?1 AND move_state=?2");
    if (!s) return fail("cannot change a move");
    s.text(1, jobId);
    s.num(2, from);
    s.num(3, to);
    s.num(4, ends(to) ? now : 0);
    if (sqlite3_step(s.s) != SQLITE_DONE) return fail("cannot change a move");
    return sqlite3_changes(db_) > 0 ? 1 : 0;
}

int ClusterLedger::settleOutbound(const std::string &jobId, int64_t now) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_, "UPDATE zv_outbound SET settled=?2 WHERE job_id=?1 AND settled=0");
    if (!s) return fail("cannot settle an outgoing job");
    s.text(1, jobId);
    s.num(2, now > 0 ? now : 1);
    if (sqlite3_step(s.s) != SQLITE_DONE) return fail("cannot settle an outgoing job");
    return 0;
}

int ClusterLedger::listOutbound(int moveState, std::vector<Outbound> &out) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_,
           "SELECT job_id,cluster,owner,uid,outputs,move_state,created,settled FROM zv_outbound"
           " WHERE move_state=?1 ORDER BY created, job_id");
    if (!s) return fail("cannot list outgoing jobs");
    s.num(1, moveState);
    int rc;
    while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
        Outbound o;
        o.jobId = s.col(0);
        o.cluster = s.col(1);
        o.owner = s.col(2);
        o.uid = (uid_t)s.icol(3);
        o.outputs = unpackList(s.col(4));
        o.moveState = (int)s.icol(5);
        o.created = s.icol(6);
        o.settled = s.icol(7);
        out.push_back(o);
    }
    if (rc != SQLITE_DONE) return fail("cannot list outgoing jobs");
    return 0;
}

int ClusterLedger::recordInbound(const Inbound &in) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_,
           "INSERT OR REPLACE INTO zv_inbound(job_id,from_cluster,state,created,settled)"
           " VALUES(?1,?2,?3,?4,?5)");
    if (!s) return fail("cannot record an incoming job");
    s.text(1, in.jobId);
    s.text(2, in.fromCluster);
    s.num(3, in.state);
    s.num(4, in.created);
    s.num(5, in.state == SETTLED ? (in.settled ? in.settled : 1) : 0);
    if (sqlite3_step(s.s) != SQLITE_DONE) return fail("cannot record an incoming job");
    return 0;
}

int ClusterLedger::findInbound(const std::string &jobId, Inbound &in) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_, "SELECT job_id,from_cluster,state,created,settled FROM zv_inbound WHERE job_id=?1");
    if (!s) return fail("cannot look up an incoming job");
    s.text(1, jobId);
    int rc = sqlite3_step(s.s);
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return fail("cannot look up an incoming job");
    in.jobId = s.col(0);
    in.fromCluster = s.col(1);
    in.state = (int)s.icol(2);
    in.created = s.icol(3);
    in.settled = s.icol(4);
    return 1;
}

int ClusterLedger::setInboundState(const std::string &jobId, int state, int64_t now) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_, "UPDATE zv_inbound SET state=?2, settled=?3 WHERE job_id=?1");
    if (!s) return fail("cannot change an incoming job");
    s.text(1, jobId);
    s.num(2, state);
    s.num(3, state == SETTLED ? (now > 0 ? now : 1) : 0);
    if (sqlite3_step(s.s) != SQLITE_DONE) return fail("cannot change an incoming job");
    return sqlite3_changes(db_) > 0 ? 1 : 0;
}

int ClusterLedger::listInbound(int state, std::vector<Inbound> &out) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_,
           "SELECT job_id,from_cluster,state,created,settled FROM zv_inbound WHERE state=?1"
           " ORDER BY created, job_id");
    if (!s) return fail("cannot list incoming jobs");
    s.num(1, state);
    int rc;
    while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
        Inbound in;
        in.jobId = s.col(0);
        in.fromCluster = s.col(1);
        in.state = (int)s.icol(2);
        in.created = s.icol(3);
        in.settled = s.icol(4);
        out.push_back(in);
    }
    if (rc != SQLITE_DONE) return fail("cannot list incoming jobs");
    return 0;
}

int ClusterLedger::addRemoval(const Removal &r) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_,
           "INSERT OR REPLACE INTO zv_removal(job_id,schedd_host,return_code,tries) VALUES(?1,?2,?3,?4)");
    if (!s) return fail("cannot record a move's outcome");
    s.text(1, r.jobId);
    s.text(2, r.scheddHost);
    s.num(3, r.returnCode);
    s.num(4, r.tries);
    if (sqlite3_step(s.s) != SQLITE_DONE) return fail("cannot record a move's outcome");
    return 0;
}

int ClusterLedger::removeRemoval(const std::string &jobId) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_, "DELETE FROM zv_removal WHERE job_id=?1");
    if (!s) return fail("cannot forget a move's outcome");
    s.text(1, jobId);
    if (sqlite3_step(s.s) != SQLITE_DONE) return fail("cannot forget a move's outcome");
    return 0;
}

int ClusterLedger::countRemovalTry(const std::string &jobId) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_, "UPDATE zv_removal SET tries=min(tries+1, 2147483647) WHERE job_id=?1");
    if (!s) return fail("cannot count a delivery");
    s.text(1, jobId);
    if (sqlite3_step(s.s) != SQLITE_DONE) return fail("cannot count a delivery");
    return 0;
}

int ClusterLedger::listRemovals(std::vector<Removal> &out) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    Stmt s(db_, "SELECT job_id,schedd_host,return_code,tries FROM zv_removal ORDER BY job_id");
    if (!s) return fail("cannot list moves' outcomes");
    int rc;
    while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
        Removal r;
        r.jobId = s.col(0);
        r.scheddHost = s.col(1);
        r.returnCode = (int)s.icol(2);
        r.tries = (int)s.icol(3);
        out.push_back(r);
    }
    if (rc != SQLITE_DONE) return fail("cannot list moves' outcomes");
    return 0;
}

int ClusterLedger::expire(int64_t now, int keepDays) {
    WithoutRunLock free;
    std::lock_guard<std::mutex> g(lock_);
    if (keepDays < 0) keepDays = 0;
    // In 64 bits, so that a huge setting cannot wrap the cut-off.
    int64_t keep = (int64_t)keepDays * 86400;
    int64_t cut = now > INT64_MIN + keep ? now - keep : INT64_MIN;
    int gone = 0;
    for (const char *sql : {"DELETE FROM zv_outbound WHERE settled>0 AND settled<?1",
                            "DELETE FROM zv_inbound WHERE settled>0 AND settled<?1"}) {
        Stmt s(db_, sql);
        if (!s) return fail("cannot expire settled jobs");
        s.num(1, cut);
        if (sqlite3_step(s.s) != SQLITE_DONE) return fail("cannot expire settled jobs");
        gone += sqlite3_changes(db_);
    }
    return gone;
}
