// The outbound queue of one destination daemon of a machine. Orders run in the order queued on the
// queue's own thread: a stream queue connects (TCP or Unix-domain), proves who this process is,
// writes each order's record header and runs its do_command, and ends the connection with an
// EOTCmd (a daemon's connection to another machine stays open a few seconds for the next order); a datagram
// queue sends each order as one datagram; the local queue runs each order in this process without a
// connection. After a failed attempt the order's reInit decides: 1 tries again after a back-off that doubles
// up to retry_max_ms, 0 gives up.
#ifndef ZV_FWORK_MACHINEQUEUE_H
#define ZV_FWORK_MACHINEQUEUE_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class EOTCmd;
class FileDesc;
class SslSecurity;
class TransStream;
class ZvMachine;

class MachineQueue {
public:
    enum Kind { LOCAL_QUEUE = 0, UNIX_QUEUE = 1, INET_QUEUE = 2 };

    // A queue to host:port (INET_QUEUE), to a socket path (UNIX_QUEUE, host is the path), or the
    // local queue (LOCAL_QUEUE, host and port unused).
    // The queue starts with one reference, its creator's.
    MachineQueue(Kind kind, SocketType type, const string &host, int port);
    virtual ~MachineQueue();
    MachineQueue(const MachineQueue &) = delete;
    MachineQueue &operator=(const MachineQueue &) = delete;

    // Takes the order over (one reference) for delivery to machine m (may be null); 1 when queued,
    // 0 when the queue is stopped (the order is released).
    int enQueue(OutboundTransAction *t, ZvMachine *m);
    // Drops one queued order without delivering it; 1 when it was queued.
    int purge(OutboundTransAction *t);
    // Cancels and drops every queued order.
    void cancelAll();
    // Stops the queue: queued orders are cancelled, the thread ends. Returns once it has ended.
    void stop();
    // Waits until nothing is queued or being delivered; false after timeout_ms (<= 0: no limit).
    bool drain(int timeout_ms);

    int count();
    // The transaction numbers of the orders queued just now, in order.
    std::vector<int> orderNumbers();
    // Nothing queued, under way or delivering.
    bool idle();
    // The queue's own reference count; the last release stops and deletes the queue.
    int get_ref(const char *label = nullptr);
    int rel_ref(const char *label = nullptr);
    int display_ref();
    Kind kind() const { return kind_; }
    SocketType socketType() const { return type_; }
    const string &destination() const { return host_; }
    int port() const { return port_; }
    // Holds orders back (they stay queued) until unBlockQueue, e.g. while the peer resynchronises.
    void blockQueue();
    void unBlockQueue();
    bool blocked();
    // The peer said it is up again: what waits out the back-off of failed attempts goes at once.
    void retryNow();
    // Hands every queued order that is not under way to another queue, in order (for machine m
    // when one is given).
    void moveOrdersTo(MachineQueue &other, ZvMachine *m = nullptr);
    // The address connections are made from (empty: this machine's address in the hosts file).
    void setSourceAddress(const std::string &a) { source_ = a; }
    // The protocol version the records state (0: this build's); a test speaks as an older peer.
    void setProtocolVersion(int v) { version_ = v; }
    // Called after each failed connection with the seconds since the first failure of the outage.
    void setOutageHook(std::function<void(int)> h) { outage_hook_ = std::move(h); }
    // In a single-threaded process the queue delivers, with its retries, before enQueue returns.
    void setSynchronous(bool s) { synchronous_ = s; }
    // A queue to a port that serves one connection at a time, to its end (a command's answer
    // port), never keeps its connection between passes.
    void setKeeping(bool k) { keeping_ = k; }
    // Seconds each read and write of this queue's connections may wait on the peer (0: the
    // process's stream time-out); a queue to a peer that may be stopped waits less.
    void setPeerTimeout(int seconds) { peer_timeout_ = seconds; }
    // The lane of the destination this queue serves (0: the destination's own queue); named in
    // the queue's lines, so that a log tells one lane's orders from another's.
    void setLane(int lane) { lane_ = lane; }
    // Connections to another cluster: each opens with a TLS handshake under sec's keys instead of
    // a credential, and the peer must present the certificate authorized for cluster. Before the
    // first order; sec outlives the queue.
    void useTls(SslSecurity *sec, const std::string &cluster) {
        tls_ = sec;
        tls_cluster_ = cluster;
    }
    bool secure() const { return tls_ != nullptr; }

    // Back-off after a failed attempt: first delay and the cap, in milliseconds.
    static int retry_base_ms;
    static int retry_max_ms;
    // Time allowed for a connection to be made, in seconds.
    static int connect_timeout;
    // An opening or an exchange that took at least this long (ms) is logged with its time: a lane
    // that stalls says on what.
    static std::atomic<int> slow_exchange_ms;
    // A daemon's stream connection to another machine stays open for the next order: at most this
    // long unused, and at most this long since its opening proved who we are (well within the
    // credential's lifetime), in milliseconds of the process clock. 0: one connection per pass.
    static std::atomic<int> keep_idle_ms;
    static std::atomic<int> keep_age_ms;

    // The delay before attempt n + 1 after n failed attempts.
    static long long backoffMs(int failed_attempts);
    // Connects a socket to an inet or Unix destination, from source when one is given (else from
    // this machine's address when the hosts file has one); null on failure (errno set).
    static FileDesc *connectTo(Kind kind, const string &host, int port, SocketType type, int timeout_seconds,
                               const std::string &source = std::string());

private:
    struct Entry {
        OutboundTransAction *t;
        ZvMachine *m;
        int attempts;
        long long ready_at_ms;  // not tried again before this time (after a refusal)
    };
    static void threadBody(void *self);
    void run();
    void startThreadLocked();
    void runHere(std::unique_lock<std::mutex> &lk);
    // One pass over the queue; answers the delay (ms) before the next pass, 0 when none.
    long long deliver();
    long long deliverStream();
    // A new connection that has proved who this process is, or null with the reason.
    TransStream *openStream(ZvMachine *front_m, string &why);
    // Ends a connection: with an end of transmission (orderly) or by closing it.
    void endStream(TransStream *s, bool orderly);
    // Whether this queue keeps its connection between passes.
    bool keeps() const;
    // The connection kept from the last pass when it may still be used (else it is ended), or null.
    TransStream *takeKept();
    void closeKept();
    // When the kept connection is due to end (0: none kept). Called with m_ held.
    long long keptUntilLocked() const;
    // The TLS opening of a connection to another cluster: the descriptor that carries the records,
    // or null with the reason (sock is taken over either way).
    FileDesc *tlsOpen(FileDesc *sock, string &why);
    long long deliverDgram();
    long long deliverLocal();
    // The first order that may be tried now failed to reach the destination; answers the
    // back-off, or 0 when it was given up.
    long long failedFront(const string &why);
    // Its exchange failed on an open connection: it waits its back-off behind the later orders.
    void failedOrder(Entry &e, const string &why);
    // After the front failed: the orders waiting behind it whose own bound has passed are given
    // up as their own failure would; delay shortened to the next such bound.
    long long failBoundedBehind(const OutboundTransAction *front, long long delay, const string &why);
    // With the lock held: takes t's entry off the queue into e; false when it is not listed.
    bool unlistLocked(const OutboundTransAction *t, Entry &e);
    // Takes the order off the queue and lets it go, unless a purge has already.
    void giveUp(OutboundTransAction *t, int attempts, const string &why);
    // The back-off of an order, no later than its own bound.
    static long long backoffWithin(const OutboundTransAction *t, int attempts, long long now_ms);
    // Whether an order may be tried now, and when the next one may (0: none queued).
    bool readyLocked(long long now_ms, long long *next_ms);
    // The first order that may be tried becomes the one under way; false when none.
    bool takeFront(Entry &e);
    // Ends the attempt at the front order: true when it left the queue (delivered or purged),
    // false when it failed and stays at the front for failedFront.
    bool endAttempt(Entry &e, bool delivered);
    void finish(Entry &e, bool delivered);
    void countOut(ZvMachine *m, bool failed);
    void noteConnection(bool ok);
    // Logs what ran since since_ms when it took slow_exchange_ms or more.
    void noteSlow(const char *what, const OutboundTransAction *t, long long since_ms, bool ok) const;
    string destText() const;

    Kind kind_;
    SocketType type_;
    string host_;
    int port_;
    bool synchronous_;
    std::atomic<bool> keeping_{true};
    std::atomic<int> peer_timeout_{0};
    int lane_ = 0;

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Entry> orders_;
    bool running_thread_;
    bool busy_;
    bool stopping_;
    bool blocked_;
    bool retry_now_ = false;  // the thread's wait for the back-off ends at once
    std::string source_;
    int version_ = 0;
    std::function<void(int)> outage_hook_;
    SslSecurity *tls_ = nullptr;
    std::string tls_cluster_;
    long long outage_since_ms_;
    OutboundTransAction *current_;
    EOTCmd *eot_;
    // Used by the delivery thread alone; m_ guards the pointer for the waits.
    TransStream *kept_ = nullptr;
    long long kept_since_ms_ = 0;
    long long kept_used_ms_ = 0;
    std::mutex ref_m_;
    int ref_count_;
};

#endif
