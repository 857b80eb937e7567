// The multi-cluster ledger of a job queue daemon: the jobs that left it for another cluster and the
// ones it took in from another cluster, kept beside the job queue file in an SQLite database (WAL,
// synchronous=FULL, one transaction per call). A call returns only once its change is durable, so a
// daemon records what it is about to do before any peer hears of it, and after a crash the ledger
// says what was done. Settled entries stay for a number of days (a resend of a job that already
// ended must still be known), then expire.
#ifndef ZV_STORE_CLUSTERLEDGER_H
#define ZV_STORE_CLUSTERLEDGER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

class ClusterLedger {
public:
    // What became of a job that left: sent (an ordinary remote submission), or a move and its end.
    enum MoveState {
        SENT = 0,      // submitted to another cluster from here; not a move
        MOVING = 1,    // a move recorded before the job went out; the home copy is held
        TAKEN = 2,     // the target cluster has the job: the home copy is to be cancelled
        RELEASED = 3,  // the move failed: the home copy was released to run here
        CANCELLED = 4  // the home copy is cancelled; the move is over
    };
    // What the executing side still owes for a job it took in.
    enum InboundState {
        HELD = 0,            // the job is here (running or waiting)
        OUTPUT_PENDING = 1,  // ended; its output files still have to go home
        SETTLED = 2          // nothing more is owed
    };

    struct Outbound {
        std::string jobId;
        std::string cluster;  // where the job was sent
        std::string owner;    // the submitter's name on this cluster
        uid_t uid = (uid_t)-1;
        std::vector<std::string> outputs;  // the output files' local paths, in the job's order
        int moveState = SENT;
        int64_t created = 0;
        int64_t settled = 0;  // 0 while open
    };
    struct Inbound {
        std::string jobId;
        std::string fromCluster;
        int state = HELD;
        int64_t created = 0;
        int64_t settled = 0;
    };
    // A move's outcome to be delivered to the job's home daemon until it acknowledges it.
    struct Removal {
        std::string jobId;
        std::string scheddHost;
        int returnCode = 0;
        int tries = 0;
    };

    enum { DEFAULT_KEEP_DAYS = 7 };

    // Opens (creating) the ledger at path; nullptr with err set when it cannot.
    static ClusterLedger *open(const std::string &path, std::string &err);
    ~ClusterLedger();
    ClusterLedger(const ClusterLedger &) = delete;
    ClusterLedger &operator=(const ClusterLedger &) = delete;

    const std::string &path() const { return path_; }
    const std::string &lastError() const { return err_; }

    // Each answers 0 when done (durably), -1 on a failure (lastError).
    int recordOutbound(const Outbound &o);  // new or replacing
    // 1 when the entry is known (filled in), 0 when not, -1 on a failure.
    int findOutbound(const std::string &jobId, Outbound &o);
    // Changes the move state of a known entry: 1 changed, 0 no such entry, -1 failure. A state that
    // ends the entry (SENT's settling is settleOutbound) settles it at now.
    int setMoveState(const std::string &jobId, int state, int64_t now);
    // Changes the move state only from `from`: 1 changed, 0 not in `from` (or unknown), -1 failure.
    int moveStateFrom(const std::string &jobId, int from, int to, int64_t now);
    int settleOutbound(const std::string &jobId, int64_t now);
    // Whether a job of owner went to cluster from here and was not taken back (a move released
    // here): 1 yes, 0 no, -1 failure. Settled entries count until they expire.
    int sentFor(const std::string &cluster, const std::string &owner);
    int listOutbound(int moveState, std::vector<Outbound> &out);

    int recordInbound(const Inbound &in);
    int findInbound(const std::string &jobId, Inbound &in);
    int setInboundState(const std::string &jobId, int state, int64_t now);
    int listInbound(int state, std::vector<Inbound> &out);

    int addRemoval(const Removal &r);  // replaces one for the same job
    int removeRemoval(const std::string &jobId);
    int countRemovalTry(const std::string &jobId);
    int listRemovals(std::vector<Removal> &out);

    // Forgets settled entries older than keepDays days before now; the number forgotten, or -1.
    int expire(int64_t now, int keepDays);

private:
    ClusterLedger() = default;
    int exec(const char *sql);
    int fail(const char *what);
    // One statement, its parameters filled in by bind; what names it in lastError. changeHeld runs
    // it with lock_ held, change and query take lock_ (the run lock given up meanwhile). change
    // answers the rows changed, query gives row each row up to most and answers the rows taken;
    // -1 on a failure.
    template <class Bind>
    int changeHeld(const char *sql, const char *what, Bind bind);
    template <class Bind>
    int change(const char *sql, const char *what, Bind bind);
    template <class Bind, class Row>
    int query(const char *sql, const char *what, Bind bind, Row row, size_t most = SIZE_MAX);

    sqlite3 *db_ = nullptr;
    std::string path_;
    std::string err_;
    std::mutex lock_;
};

#endif
