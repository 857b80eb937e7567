// A listening endpoint of a daemon: a TCP or Unix-domain stream socket whose accepted connections
// are each served on a thread of their own, or a UDP or Unix-domain datagram socket whose
// datagrams are served in turn. Every connection and datagram first proves who sent it; each
// transaction record then selects its driver in the command table by its number.
#ifndef ZV_FWORK_TRANSLISTENER_H
#define ZV_FWORK_TRANSLISTENER_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fwork/CommandTable.h"
#include "log/dprintf.h"
#include "stream/ListenInfo.h"
#include "text/zvstring.h"

class FileDesc;
class SslSecurity;
class TransStream;
class ZvMachine;

class TransListener {
public:
    enum Kind { TCP_STREAM = 0, UDP_DGRAM = 1, UNIX_STREAM = 2, UNIX_DGRAM = 3 };
    // Listener states (ListenInfo::state): running, closing.
    enum { STATE_RUNNING = 0, STATE_CLOSING = 2 };

    explicit TransListener(Kind kind, CommandTable &table = CommandTable::theTable());
    ~TransListener();
    TransListener(const TransListener &) = delete;
    TransListener &operator=(const TransListener &) = delete;

    // Binds an inet endpoint (port 0: any free port) on the address given (null: all). Answers
    // the bound port, or -1.
    int openInet(int port, const char *bind_address = nullptr);
    // Binds a Unix-domain endpoint at path (a stale socket there is replaced). 0 or -1.
    int openUnix(const string &path);
    // Makes this TCP listener the secure one between clusters: each connection opens with a TLS
    // handshake instead of a credential, and check names the peer's machine from the cluster of
    // its certificate and its address (null with the reason: refused). Only the transactions the
    // table marks for the secure port are taken. Before start(); sec outlives the listener.
    using TlsPeerCheck =
        std::function<ZvMachine *(const std::string &cluster, const std::string &address, std::string &why)>;
    void useTls(SslSecurity *sec, TlsPeerCheck check);
    bool secure() const { return tls_ != nullptr; }
    // Starts the listener's thread. 0 or -1.
    int start();
    // Stops listening (state running -> closing, once), ends the open connections and returns once
    // every thread of the listener has ended.
    void stop();

    Kind kind() const { return kind_; }
    int port() const { return port_; }
    const string &path() const { return path_; }
    ListenInfo &info() { return *info_; }
    // The third argument every driver of this listener is given.
    void *listenerData = nullptr;
    // Where the lines about refused, cut and closed connections go (a command's port: debugging only).
    unsigned long long connectionLog = D_ALWAYS;

    // Connections being served right now.
    int activeConnections();

    // Serves what is waiting on the endpoint on the calling thread: one connection (to its end)
    // or one datagram. For a program that runs everything on one thread instead of start().
    // 1 when something was served, 0 when nothing was waiting, -1 on failure.
    int serveOne();
    int fd() const;

    // What a peer can make a listener hold: bytes read for one transaction record (0: any),
    // connections served at once (0: any), and seconds for a whole request from its first byte
    // to the end of its answer (0: no bound beyond the per-read time-out).
    // Re-read with the configuration while connections are served, hence atomic.
    static std::atomic<long long> max_record_bytes;
    static std::atomic<int> max_connections;
    static std::atomic<int> request_deadline;
    // A connection that has not yet proved who sent it: seconds it has for its opening, how many
    // one source address may have at once, and the share of max_connections (per cent) they may
    // take in all; the authenticated keep the rest. When the share is full the oldest is dropped.
    static std::atomic<int> opening_deadline;
    static std::atomic<int> opening_per_source;
    static std::atomic<int> opening_percent;
    // Takes them from the configuration in force (ZV_MAX_RECORD_BYTES, ZV_MAX_CONNECTIONS,
    // ZV_REQUEST_DEADLINE, ZV_OPENING_DEADLINE, ZV_OPENING_PER_SOURCE, ZV_OPENING_PERCENT), and
    // ZV_KEEP_CONNECTION, the seconds a daemon keeps an unused connection open for its next order
    // (MachineQueue::keep_idle_ms; idle_wait follows it); a setting that is not there, or not a
    // number, keeps the default.
    static void applySettings();
    // A connection its sender keeps open between transactions: seconds the listener awaits the
    // next one before it ends the connection, and the age past which it takes no further one.
    // Both exceed what senders keep (MachineQueue::keep_idle_ms, keep_age_ms), so that a sender
    // ends its connection first; while the connections are as many as they may be, the one idle
    // longest makes room for a new one.
    static std::atomic<int> idle_wait;
    static std::atomic<int> max_age;
    // Openings that proved who sent them, since the listener was made.
    int acceptedOpenings() const { return accepted_openings_.load(); }

    // Connections that have not finished their opening yet.
    int openingConnections();

private:
    struct Conn;
    struct ConnArg {
        TransListener *self;
        Conn *conn;
    };
    static void acceptBody(void *self);
    static void connectionBody(void *arg);
    void acceptLoop();
    void dgramLoop();
    // A connection taken in: on a plain listener its stream is made and its nonce sent at once, by
    // the thread that accepted it, while the thread that serves it is on its way.
    Conn *openConnection(int fd);
    void serveConnection(Conn &c);
    // The connection's descriptor and stream, its opening's bounds started.
    void openStream(Conn &c);
    // The end of a connection served: out of the sets, then closed.
    void closeConnection(Conn &c);
    // The descriptor of an accepted connection: a plain one, or the TLS one on the secure listener.
    FileDesc *connectionDesc(int fd);
    // The TLS opening: the peer's machine, or null (refused and logged); s takes the identity.
    ZvMachine *tlsOpening(FileDesc &sock, TransStream &s, int timeout, string &peer);
    // Takes a new connection in the set as one still in its opening; false: refused and closed.
    // at_limit: it was taken with the reserve descriptor, so the process has none left.
    bool admit(int fd, bool at_limit = false);
    // The opening of fd succeeded: 0 it counts with the authenticated now, 1 it was dropped
    // meanwhile, 2 the authenticated are as many as they may be.
    int authenticated(int fd);
    // fd ended: out of every set, before it is closed. Called with m_ held.
    void forget(int fd);
    // Makes room for one more connection in its opening by dropping the oldest. Called with m_ held.
    void dropOldestOpening(const char *why);
    // fd awaits its next transaction (idle) or has begun one; false once it was dropped to make
    // room, whatever it read meanwhile.
    bool markIdle(int fd, bool idle);
    // Ends the connection idle the longest to make room for one more; false when none is idle.
    // Called with m_ held.
    bool dropIdlest();
    // An accept that failed: at the descriptor limit a descriptor kept in reserve takes the
    // pending connection off the queue (answered, for the admission to weigh), else the loop waits
    // before it tries again. -1 when nothing was taken; at_limit tells a connection taken so.
    int acceptFailed(int err, bool &at_limit);
    // Receives one datagram waiting on fd and serves it; false when none could be read.
    bool receiveDatagram(int fd, std::vector<char> &buf);
    // dest: "address:port" the datagram was sent to, source: the one it came from (inet).
    void serveDatagram(const char *buf, int len, const string &peer, bool kernel_ids, unsigned int uid,
                       unsigned int gid, const string &dest = string(), const string &source = string());
    // Runs the transaction whose header was just read; false when the connection must end.
    bool dispatch(TransStream &s, Machine *m, const string &peer);

    Kind kind_;
    CommandTable &table_;
    ListenInfo *info_;
    int port_;
    string path_;

    std::mutex m_;
    std::condition_variable cv_;
    bool thread_running_;
    std::set<int> conns_;
    // Connections in their opening, oldest first, and how many each source has.
    struct Opening {
        int fd;
        std::string source;
    };
    std::list<Opening> openings_;
    std::set<int> authed_;
    std::set<int> dropping_;         // dropped, their threads not yet done with them
    std::map<int, long long> idle_;  // authenticated connections awaiting their next transaction: since
    std::atomic<int> accepted_openings_{0};
    std::map<std::string, int> per_source_;
    long long dropped_ = 0;  // openings dropped since the last line about it
    long long last_drop_log_ = 0;
    long long refused_ = 0;  // connections refused over the cap since the last line about it
    long long last_refusal_log_ = 0;
    int accept_backoff_ms_ = 0;
    SslSecurity *tls_ = nullptr;
    TlsPeerCheck tls_check_;
};

#endif
