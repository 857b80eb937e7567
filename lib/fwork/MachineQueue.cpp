/*
 * Delivers outbound transactions to one destination, in queue order except for those waiting out a
 * back-off. enQueue() lists an order with a reference and either delivers it in the calling thread
 * or wakes a thread, whose run() calls deliver(). A pass takes ready orders with takeFront(), runs
 * them outside the lock and settles each with endAttempt(), then failedOrder() or failedFront() on
 * failure. m_ guards the list, the flags and current_, and is not held during network work or a
 * transaction's command. Delivered, purged and given-up orders leave through finish(), which drops
 * the queue's reference.
 */
#include "fwork/MachineQueue.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "config/ConfigHold.h"
#include "config/HostsFile.h"
#include "fwork/CommandTable.h"
#include "fwork/EOTCmd.h"
#include "fwork/TransActionCounter.h"
#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "security/AuthPeer.h"
#include "security/SslSecurity.h"
#include "stream/FileDesc.h"
#include "stream/NetRecordStream.h"
#include "stream/SslFileDesc.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

// The back-off between attempts starts at one second and doubles up to one minute.
int MachineQueue::retry_base_ms = 1000;
int MachineQueue::retry_max_ms = 60000;
// In seconds, unlike the other limits here, which are in milliseconds.
int MachineQueue::connect_timeout = 30;
std::atomic<int> MachineQueue::slow_exchange_ms{20000};
// A kept connection ends at the earlier of two limits: this time unused, or keep_age_ms since it
// was opened.
std::atomic<int> MachineQueue::keep_idle_ms{5000};
std::atomic<int> MachineQueue::keep_age_ms{60000};

// A queue to a path is named "path P" in the reference traces, one to a host "port N".
static string queueRefText(MachineQueue::Kind kind, const string &host, int port) {
    if (kind == MachineQueue::UNIX_QUEUE) return string("path ") + host;
    return string::format("port %d", port);
}

MachineQueue::MachineQueue(Kind kind, SocketType type, const string &host, int port)
    : kind_(kind),
      type_(type),
      host_(host),
      port_(port),
      synchronous_(false),
      running_thread_(false),
      busy_(false),
      stopping_(false),
      blocked_(false),
      outage_since_ms_(0),
      current_(nullptr),
      eot_(new EOTCmd(type)),
      ref_count_(0) {
    const char *ctor = kind == UNIX_QUEUE ? "MachineQueue::MachineQueue(const char*, SocketType)"
                                          : "MachineQueue::MachineQueue(const char*, int, SocketType)";
    // The queue holds this order for its whole life and runs it on each stream it ends in an
    // orderly way.
    eot_->get_ref(nullptr);
    dprintfx(D_LOCKING, 0, "%s: Transaction reference count incremented to %d\n", ctor, eot_->display_ref());
    {
        std::lock_guard<std::mutex> g(ref_m_);
        // The first reference belongs to the creator, who lets the queue go with rel_ref() and not
        // with delete.
        ref_count_ = 1;
    }
    dprintfx(D_LOCKING, 0, "%s: Machine Queue %s reference count incremented to %d\n", ctor,
             queueRefText(kind, host, port).c_str(), 1);
}

MachineQueue::~MachineQueue() {
    // The order matters: stop() waits for the delivery thread, which may still use the kept
    // stream, and closeKept() may run eot_, so eot_ is released last.
    stop();
    closeKept();
    eot_->rel_ref(nullptr);
}

int MachineQueue::get_ref(const char *) {
    int n;
    {
        std::lock_guard<std::mutex> g(ref_m_);
        n = ++ref_count_;
    }
    dprintfx(D_LOCKING, 0, "%s: Machine Queue %s reference count incremented to %d\n",
             "int MachineQueue::get_ref(const char*)", queueRefText(kind_, host_, port_).c_str(), n);
    return n;
}

int MachineQueue::rel_ref(const char *) {
    // The queue's name is taken while the reference is still held: once it is let go, the last
    // holder may delete the queue at any moment.
    const bool logged = dprintf_flag_is_set(D_LOCKING);
    string who;
    if (logged) who = queueRefText(kind_, host_, port_);
    int n;
    {
        std::lock_guard<std::mutex> g(ref_m_);
        n = --ref_count_;
    }
    if (logged)
        dprintfx(D_LOCKING, 0, "%s: Machine Queue %s reference count decremented to %d\n",
                 "int MachineQueue::rel_ref(const char*)", who.c_str(), n);
    if (n < 0) {
        dprintfx(D_ALWAYS, 0,
                 "MachineQueue::rel_ref: reference count of %s is %d: released more often than held\n",
                 destText().c_str(), n);
        abort();
    }
    // This stands outside the block that locks ref_m_, because the mutex is a member and must not
    // be destroyed while held. The caller may not touch the queue after a return of 0.
    if (n == 0) delete this;
    return n;
}

int MachineQueue::display_ref() {
    std::lock_guard<std::mutex> g(ref_m_);
    return ref_count_;
}

string MachineQueue::destText() const {
    switch (kind_) {
        case LOCAL_QUEUE:
            return string("the local queue");
        case UNIX_QUEUE:
            return host_;
        case INET_QUEUE:
            break;
    }
    if (lane_ > 0) return string::format("%s port %d lane %d", host_.c_str(), port_, lane_);
    return string::format("%s port %d", host_.c_str(), port_);
}

void MachineQueue::noteSlow(const char *what, const OutboundTransAction *t, long long since_ms,
                            bool ok) const {
    // The time is measured from since_ms, so the caller takes the clock before it starts the work.
    // A null order is logged as "an order".
    long long took = ZvClock::milliseconds() - since_ms;
    if (took < slow_exchange_ms.load()) return;
    dprintfx(D_ALWAYS, 0, "MachineQueue: the %s of %s to %s took %lld ms and %s\n", what,
             t ? transaction_name(t->number()).c_str() : "an order", destText().c_str(), took,
             ok ? "ended" : "failed");
}

// Doubles the base once for each failure after the first and caps the result. With 1000 and 60000,
// one failure gives 1000 ms, three give 4000, and seven reach 64000 and return 60000.
long long MachineQueue::backoffMs(int failed_attempts) {
    long long d = retry_base_ms > 0 ? retry_base_ms : 1;
    for (int i = 1; i < failed_attempts && d < retry_max_ms; i++) d *= 2;
    return d < retry_max_ms ? d : retry_max_ms;
}

int MachineQueue::enQueue(OutboundTransAction *t, ZvMachine *m) {
    if (!t) return 0;
    // This reference belongs to the list entry and is dropped by finish(), or just below when the
    // queue is stopping and the order is cancelled instead.
    t->get_ref(nullptr);
    std::unique_lock<std::mutex> lk(m_);
    if (stopping_) {
        lk.unlock();
        t->cancel();
        t->rel_ref(nullptr);
        return 0;
    }
    // No attempts yet and a ready time of 0, so the order can go out at once.
    orders_.push_back(Entry{t, m, 0, 0});
    t->queueMachine(m);
    t->enqueued(this);
    if (synchronous_) {
        runHere(lk);
        // The 1 means the order was accepted. Whether it was delivered is known only to the order
        // itself.
        return 1;
    }
    startThreadLocked();
    cv_.notify_all();
    return 1;
}

// Called with lk held and returns with it held; the lock is let go around each delivery and sleep.
// It ends when the list is empty or the queue is stopped or blocked, so a blocked queue returns
// with its orders still listed.
void MachineQueue::runHere(std::unique_lock<std::mutex> &lk) {
    // Single-threaded: deliver here, with the retries, before returning.
    while (!orders_.empty() && !stopping_ && !blocked_) {
        long long next = 0;
        if (!readyLocked(ZvClock::milliseconds(), &next)) {
            lk.unlock();
            // The ready time may have passed since it was read, so the sleep is at least 1 ms.
            long long wait = next - ZvClock::milliseconds();
            ZvClock::sleep_ms(wait > 0 ? wait : 1);
            lk.lock();
            continue;
        }
        busy_ = true;
        lk.unlock();
        Thread::nextTurn();
        long long delay = deliver();
        lk.lock();
        busy_ = false;
        // A positive delay means the destination itself failed, so all orders wait, not just the
        // one that was tried.
        if (delay > 0 && !orders_.empty()) {
            lk.unlock();
            ZvClock::sleep_ms(delay);
            lk.lock();
        }
    }
    cv_.notify_all();
}

void MachineQueue::startThreadLocked() {
    if (running_thread_) return;
    // Set before the start, under m_, so that no second caller starts another thread. If the start
    // fails the orders stay listed, and the next enQueue() tries again.
    running_thread_ = true;
    if (Thread::start(Thread::default_attrs, &MachineQueue::threadBody, this, 0, "MachineQueue") < 0) {
        running_thread_ = false;
        dprintfx(D_ALWAYS, 0, "MachineQueue: cannot start the delivery thread for %s\n", destText().c_str());
    }
}

void MachineQueue::threadBody(void *self) { static_cast<MachineQueue *>(self)->run(); }

void MachineQueue::run() {
    std::unique_lock<std::mutex> lk(m_);
    // A delay for the whole queue, set when a pass could not reach the destination. The delay of a
    // single order is its ready_at_ms.
    long long next_at_ms = 0;
    // Waits until t (0: a notice), or until the kept connection is due to end.
    auto waitFor = [&](long long t) {
        // Example: with an order due at 9000 and the kept connection due to end at 7000, the wait
        // ends at 7000, the connection is closed and the loop waits again for 9000.
        long long k = keptUntilLocked();
        if (k && (!t || k < t)) t = k;
        if (t)
            ZvClock::wait_until(lk, cv_, t * 1000);
        else
            cv_.wait(lk);
    };
    for (;;) {
        for (;;) {
            if (stopping_) break;
            long long now = ZvClock::milliseconds();
            long long next = 0;
            if (kept_ && now >= keptUntilLocked()) {
                // closeKept() locks m_ itself and writes to the peer. The state may change
                // meanwhile, so the loop starts over.
                lk.unlock();
                closeKept();
                lk.lock();
                continue;
            }
            if (blocked_ || orders_.empty()) {
                waitFor(0);
                continue;
            }
            // Consumed only when there is an order to send, so a notice that comes while the queue
            // is blocked still counts when it opens again.
            if (retry_now_) {
                retry_now_ = false;
                next_at_ms = 0;
            }
            if (next_at_ms && now < next_at_ms) {
                waitFor(next_at_ms);
                continue;
            }
            if (readyLocked(now, &next)) break;
            waitFor(next);
        }
        if (stopping_) break;
        busy_ = true;
        lk.unlock();
        Thread::nextTurn();
        long long delay = deliver();
        lk.lock();
        busy_ = false;
        // Counted from the end of the pass, so a connect that took its full time-out does not use
        // up the back-off.
        next_at_ms = delay > 0 ? ZvClock::milliseconds() + delay : 0;
        cv_.notify_all();
    }
    lk.unlock();
    closeKept();  // a stopped queue leaves no connection behind
    lk.lock();
    // Cleared after the last work on the connection, because stop(), and through it the
    // destructor, waits for this flag.
    running_thread_ = false;
    cv_.notify_all();
}

long long MachineQueue::deliver() {
    // Deliveries read the configuration without the configuration lock: a re-read must not free it.
    ConfigHold hold;
    if (kind_ == LOCAL_QUEUE) return deliverLocal();
    return type_ == SOCKET_DGRAM ? deliverDgram() : deliverStream();
}

// Needs m_ held. True as soon as one order is due; otherwise next_ms gets the earliest ready time.
// At 2000, orders due at 5000 and 3000 give false and 3000. An empty list gives false and 0.
bool MachineQueue::readyLocked(long long now_ms, long long *next_ms) {
    long long next = 0;
    for (const auto &o : orders_) {
        if (o.ready_at_ms <= now_ms) return true;
        if (!next || o.ready_at_ms < next) next = o.ready_at_ms;
    }
    if (next_ms) *next_ms = next;
    return false;
}

bool MachineQueue::takeFront(Entry &e) {
    std::lock_guard<std::mutex> g(m_);
    if (stopping_ || blocked_) return false;
    long long now = ZvClock::milliseconds();
    for (const auto &o : orders_) {
        if (o.ready_at_ms > now) continue;
        // The entry is only copied: it stays listed, with its reference, until endAttempt().
        // current_ marks it, so that purge(), cancelAll() and moveOrdersTo() leave it in place
        // while it runs.
        e = o;
        current_ = e.t;
        return true;
    }
    return false;
}

// True means the order is settled, delivered or purged, and e.t may be gone. False means it is
// still listed, and the caller must pass the failure to failedOrder() or failedFront().
bool MachineQueue::endAttempt(Entry &e, bool delivered) {
    bool done = delivered || e.t->purged();
    {
        std::lock_guard<std::mutex> g(m_);
        current_ = nullptr;
        if (done) {
            for (auto it = orders_.begin(); it != orders_.end(); ++it) {
                if (it->t == e.t) {
                    orders_.erase(it);
                    break;
                }
            }
        }
    }
    // Runs after the lock is let go, since it calls into the transaction and may drop its last
    // reference.
    if (done) finish(e, delivered);
    return done;
}

// Handles a failure that concerns one order while the destination can be reached. The order is
// either given up or moved to the end of the list with its own back-off, so the orders behind it
// are not held up.
void MachineQueue::failedOrder(Entry &e, const string &why) {
    int attempts = 0;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto &o : orders_) {
            if (o.t != e.t) continue;
            attempts = ++o.attempts;
            // Held across the unlocked part: a purge from another thread may let it go meanwhile.
            e.t->get_ref(nullptr);
            break;
        }
    }
    // Purged since its attempt ended: its purge has let it go.
    if (!attempts) return;
    OutboundTransAction *t = e.t;
    dprintfx(D_FULLDEBUG, 0, "MachineQueue: %s to %s failed (attempt %d): %s\n",
             transaction_name(t->number()).c_str(), destText().c_str(), attempts, why.c_str());
    // reInit() lets the transaction decide: 0 gives it up, anything else tries again. It is called
    // without the lock, so the order is looked up again afterwards.
    int again = t->purged() ? 0 : t->reInit(attempts);
    if (!again) {
        giveUp(t, attempts, why);
    } else {
        bool found;
        {
            std::lock_guard<std::mutex> g(m_);
            // Copies the listed entry, with the attempt count raised above, back into e before it
            // is put at the end.
            found = unlistLocked(t, e);
            if (found) {
                // Later orders go first; this one waits its back-off.
                long long now = ZvClock::milliseconds();
                e.ready_at_ms = now + backoffWithin(t, attempts, now);
                orders_.push_back(e);
            }
        }
        if (found) t->requeue();
    }
    // Drops the reference taken in the loop above; the list entry keeps its own.
    t->rel_ref(nullptr);
}

// Needs m_ held. On true, the entry's reference passes to the caller with e, who must list it
// again or finish it.
bool MachineQueue::unlistLocked(const OutboundTransAction *t, Entry &e) {
    for (auto it = orders_.begin(); it != orders_.end(); ++it) {
        if (it->t != t) continue;
        e = *it;
        orders_.erase(it);
        return true;
    }
    return false;
}

void MachineQueue::giveUp(OutboundTransAction *t, int attempts, const string &why) {
    Entry e{};
    bool found;
    {
        std::lock_guard<std::mutex> g(m_);
        // Whoever takes the entry off the list finishes it. This keeps a purge in another thread
        // from releasing the same reference twice.
        found = unlistLocked(t, e);
    }
    // Not listed: a purge took it off and let it go already.
    if (!found) return;
    if (!t->purged())
        dprintfx(D_ALWAYS, 0, "MachineQueue: giving up on %s to %s after %d attempts: %s\n",
                 transaction_name(t->number()).c_str(), destText().c_str(), attempts, why.c_str());
    finish(e, false);
}

void MachineQueue::countOut(ZvMachine *m, bool failed) {
    TransActionCounter *c = TransActionCounter::of(m);
    if (!c) return;
    c->incrData(TransActionCounter::TOTAL_OUT);
    if (failed) c->incrData(TransActionCounter::FAILED_OUT);
}

void MachineQueue::finish(Entry &e, bool delivered) {
    countOut(e.m, !delivered);
    e.t->dequeued();
    e.t->rel_ref(nullptr);
}

// Handles a failure of the destination. The first order that is due is charged with the attempt
// and keeps its place, and the returned delay holds back the whole queue. 0 means the next pass
// may start at once, as when the front order was given up or none was due.
long long MachineQueue::failedFront(const string &why) {
    OutboundTransAction *t = nullptr;
    int attempts = 0;
    {
        std::lock_guard<std::mutex> g(m_);
        long long now = ZvClock::milliseconds();
        for (auto &o : orders_) {
            if (o.ready_at_ms > now) continue;
            t = o.t;
            attempts = ++o.attempts;
            // Held across the unlocked part: a purge from another thread may let it go meanwhile.
            t->get_ref(nullptr);
            break;
        }
    }
    if (!t) return 0;
    dprintfx(D_FULLDEBUG, 0, "MachineQueue: %s to %s failed (attempt %d): %s\n",
             transaction_name(t->number()).c_str(), destText().c_str(), attempts, why.c_str());
    long long delay = 0;
    if (!t->purged() && t->reInit(attempts)) {
        t->requeue();
        delay = failBoundedBehind(t, backoffWithin(t, attempts, ZvClock::milliseconds()), why);
    } else {
        giveUp(t, attempts, why);
        // With the front order gone there is no delay to shorten; this call only gives up other
        // orders past their bound.
        failBoundedBehind(nullptr, 0, why);
    }
    t->rel_ref(nullptr);
    return delay;
}

// Shortens the back-off so that the next attempt falls no later than the order's bound. With two
// attempts the back-off is 2000 ms, but a bound 500 ms away gives 500, and one already passed
// gives 1. A bound of 0 or less means none.
long long MachineQueue::backoffWithin(const OutboundTransAction *t, int attempts, long long now_ms) {
    long long d = backoffMs(attempts), by = t->giveUpAtMs();
    if (by > 0 && by - now_ms < d) d = by - now_ms > 1 ? by - now_ms : 1;
    return d;
}

long long MachineQueue::failBoundedBehind(const OutboundTransAction *front, long long delay,
                                          const string &why) {
    // The orders behind the front were not sent: one past its own bound is given up now, not
    // once the front's retries end.
    long long now = ZvClock::milliseconds(), next = 0;
    // Overdue orders are gathered first, each with a reference, because reInit() and giveUp() must
    // run without the lock.
    std::vector<std::pair<OutboundTransAction *, int>> due;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto &o : orders_) {
            long long by = o.t->giveUpAtMs();
            if (by <= 0) continue;
            // The front order was already charged with this attempt, so only its bound is noted
            // here.
            if (o.t == front || by > now) {
                if (!next || by < next) next = by;
                continue;
            }
            o.t->get_ref(nullptr);
            due.emplace_back(o.t, ++o.attempts);
        }
    }
    for (auto &[t, attempts] : due) {
        // An overdue order still has its say through reInit() and stays listed if that returns
        // non-zero.
        if (t->purged() || !t->reInit(attempts)) giveUp(t, attempts, why);
        t->rel_ref(nullptr);
    }
    // Example: with a delay of 8000 ms and another order's bound 3000 ms away, 3000 is returned,
    // so the queue wakes when that bound is reached.
    if (delay > 0 && next > 0) {
        long long left = next > now ? next - now : 1;
        if (left < delay) delay = left;
    }
    return delay;
}

// Returns a connected, blocking descriptor that the caller owns, or null with errno telling why. A
// time-out of 0 or less waits without limit.
FileDesc *MachineQueue::connectTo(Kind kind, const string &host, int port, SocketType type,
                                  int timeout_seconds, const std::string &source) {
    int socktype = type == SOCKET_DGRAM ? SOCK_DGRAM : SOCK_STREAM;
    int fd = -1;
    struct sockaddr_storage ss {};
    socklen_t len = 0;
    if (kind == UNIX_QUEUE) {
        struct sockaddr_un *un = reinterpret_cast<struct sockaddr_un *>(&ss);
        // The path must leave room for its terminating zero, which is copied with it.
        if (host.length() >= static_cast<int>(sizeof un->sun_path)) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        un->sun_family = AF_UNIX;
        memcpy(un->sun_path, host.c_str(), host.length() + 1);
        len = sizeof(struct sockaddr_un);
        fd = ::socket(AF_UNIX, socktype | SOCK_CLOEXEC, 0);
    } else {
        struct addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = socktype;
        // Only numeric addresses are accepted, so getaddrinfo() makes no name lookup; the name was
        // resolved through HostsFile.
        hints.ai_flags = AI_NUMERICHOST;
        struct addrinfo *res = nullptr;
        string svc = string::format("%d", port);
        // The hosts file names machines before the system resolver does.
        std::string addr = HostsFile::addressOf(host.c_str());
        if (addr.empty() || getaddrinfo(addr.c_str(), svc.c_str(), &hints, &res) != 0 || !res) {
            errno = EHOSTUNREACH;
            return nullptr;
        }
        memcpy(&ss, res->ai_addr, res->ai_addrlen);
        len = res->ai_addrlen;
        // Kept because res is freed before the source address is looked up, and both ends must be
        // of one family.
        int family = res->ai_family;
        fd = ::socket(family, socktype | SOCK_CLOEXEC, 0);
        freeaddrinfo(res);
        if (fd < 0) return nullptr;
        // Several machines may share this host: connect from this machine's own address.
        std::string from = source.empty() ? HostsFile::localAddress() : source;
        if (!from.empty()) {
            struct addrinfo *src = nullptr;
            struct addrinfo sh {};
            sh.ai_family = family;
            sh.ai_socktype = socktype;
            sh.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
            int e = 0;
            // The port is chosen by the connect, for the pair of addresses: a bind to port 0 would
            // search the host's ports for one free for every peer.
            int one = 1;
            if (socktype == SOCK_STREAM && (family == AF_INET || family == AF_INET6))
                setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
            if (getaddrinfo(from.c_str(), nullptr, &sh, &src) != 0 || !src)
                e = EADDRNOTAVAIL;
            else if (::bind(fd, src->ai_addr, src->ai_addrlen) != 0)
                e = errno;
            if (src) freeaddrinfo(src);
            if (e) {
                dprintfx(D_ALWAYS, 0, "MachineQueue: cannot connect from %s: %s\n", from.c_str(),
                         strerror(e));
                ::close(fd);
                // Set last, since the log call and close() may change errno.
                errno = e;
                return nullptr;
            }
        }
    }
    if (fd < 0) return nullptr;
    // Non-blocking for the connect only, so that poll() can bound the wait. The saved flags are
    // put back without O_NONBLOCK at the end.
    int fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    int r = ::connect(fd, reinterpret_cast<struct sockaddr *>(&ss), len);
    if (r != 0 && errno == EINPROGRESS) {
        struct pollfd p {};
        p.fd = fd;
        p.events = POLLOUT;
        int pr;
        do {
            Thread::loseControl();
            pr = poll(&p, 1, timeout_seconds > 0 ? timeout_seconds * 1000 : -1);
        } while (pr < 0 && errno == EINTR);
        if (pr == 0) {
            ::close(fd);
            errno = ETIMEDOUT;
            return nullptr;
        }
        // A socket also becomes writable when its connect fails, so the outcome is read from
        // SO_ERROR.
        int soerr = 0;
        socklen_t sl = sizeof soerr;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
        if (pr < 0 || soerr != 0) {
            ::close(fd);
            errno = soerr ? soerr : errno;
            return nullptr;
        }
        r = 0;
    }
    if (r != 0) {
        // Saved because close() may overwrite the reason for the failure.
        int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    // Requests are runs of small records answered one by one: no waiting to coalesce them.
    if (kind == INET_QUEUE && type == SOCKET_STREAM) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return new FileDesc(fd);
}

namespace {
// A process that runs as root but has taken another effective user for a while (the starter)
// connects and proves itself as root, so that its peer sees the daemon, not the user.
class RootForConnection {
public:
    // Acts only when the real user is root and the effective user is not. If seteuid() fails,
    // changed_ is cleared, so the destructor has nothing to undo.
    RootForConnection() : saved_(geteuid()), changed_(getuid() == 0 && saved_ != 0) {
        if (changed_ && seteuid(0) != 0) changed_ = false;
    }
    ~RootForConnection() {
        if (changed_ && seteuid(saved_) != 0)
            dprintfx(D_ALWAYS, 0, "MachineQueue: cannot go back to effective uid %d\n",
                     static_cast<int>(saved_));
    }
    RootForConnection(const RootForConnection &) = delete;
    RootForConnection &operator=(const RootForConnection &) = delete;

private:
    // Must stay declared before changed_, whose initializer reads it.
    uid_t saved_;
    bool changed_;
};
}  // namespace

// Tracks how long the destination has been out of reach. The hook gets whole seconds since the
// first failure in a row: failures at 10000 and 25000 ms report 0 and then 15. A success ends the
// count.
void MachineQueue::noteConnection(bool ok) {
    if (ok) {
        outage_since_ms_ = 0;
        return;
    }
    long long now = ZvClock::milliseconds();
    if (!outage_since_ms_) outage_since_ms_ = now;
    if (outage_hook_) outage_hook_(static_cast<int>((now - outage_since_ms_) / 1000));
}

// Connects and proves both ends, then returns a stream the caller owns and closes with
// endStream(). On failure it returns null with the reason in why, and the outage and the failed
// connection are counted.
TransStream *MachineQueue::openStream(ZvMachine *front_m, string &why) {
    std::unique_ptr<RootForConnection> root(new RootForConnection);
    FileDesc *sock = connectTo(kind_, host_, port_, SOCKET_STREAM, connect_timeout, source_);
    TransActionCounter *c = TransActionCounter::of(front_m);
    if (c) c->incrData(TransActionCounter::TOTAL_CONNECTIONS);
    if (!sock) {
        // Read before root is reset, since going back to the other user may change errno.
        int e = errno;
        root.reset();
        if (c) c->incrData(TransActionCounter::FAILED_CONNECTIONS);
        noteConnection(false);
        why = string::format("cannot connect: %s", strerror(e));
        return nullptr;
    }
    int timeout = peer_timeout_.load() > 0 ? peer_timeout_.load() : NetRecordStream::timeout_interval;
    sock->setTimeout(timeout);
    if (tls_) {
        // The TLS path proves itself by certificate, so root is needed only for the connect.
        root.reset();
        // tlsOpen() takes sock over whatever the outcome, so the old pointer is replaced at once.
        sock = tlsOpen(sock, why);
        if (!sock) {
            if (c) c->incrData(TransActionCounter::FAILED_CONNECTIONS);
            noteConnection(false);
            return nullptr;
        }
    }
    std::unique_ptr<TransStream> s(
        new TransStream(sock, NetRecordStream::BULK_BUFFER, NetRecordStream::DEFAULT_BUFFER, timeout));
    s->setOwnsSocket(true);
    bool opened;
    if (tls_) {
        // The handshake proved both ends; a fresh reader starts with a skip.
        s->decode();
        s->skiprecord();
        opened = true;
    } else {
        // A listener sends its nonce as it takes the connection: a connection on which nothing
        // comes for as long as one may take to be made was never taken (the peer's listener going
        // away or not serving yet). It fails then, not after the whole time-out of an answer,
        // which would hold every later order of the queue.
        int opening =
            connect_timeout > 0 && (timeout <= 0 || connect_timeout < timeout) ? connect_timeout : timeout;
        // With a connect time-out of 30 seconds, an answer time-out of 300 gives 30 here, and one
        // of 20 gives 20.
        s->setTimeout(opening);
        opened = AuthPeer::clientOpen(
            *s, kind_ == UNIX_QUEUE ? AuthPeer::TRANSPORT_UNIX : AuthPeer::TRANSPORT_INET, why);
        s->setTimeout(timeout);
    }
    // Root is kept until the peer has checked the credential made in clientOpen().
    root.reset();
    if (!opened) {
        if (c) c->incrData(TransActionCounter::FAILED_CONNECTIONS);
        noteConnection(false);
        return nullptr;
    }
    noteConnection(true);
    return s.release();
}

// Deletes the stream in every case, and the socket with it. An orderly end first sends the
// end-of-transmission order. It is left out when the exchange failed or the peer has already ended
// the connection.
void MachineQueue::endStream(TransStream *s, bool orderly) {
    if (!s) return;
    if (orderly) {
        eot_->stream(s);
        if (TransStream::writeHeader(*s, 0, version_ ? version_ : ZV_PROTOCOL_VERSION))
            eot_->executeCommand();
        eot_->stream(nullptr);
        Thread::loseControl();
    }
    delete s;
}

bool MachineQueue::keeps() const {
    // Commands (synchronous queues) keep one connection per invocation; a local socket costs no
    // credential to open again.
    return kind_ == INET_QUEUE && !synchronous_ && keeping_ && keep_idle_ms > 0 && keep_age_ms > 0;
}

// Needs m_ held. 0 means no connection is kept. One opened at 10000 and last used at 12000 ends at
// 17000 with the default limits: the idle limit comes before the age limit of 70000.
long long MachineQueue::keptUntilLocked() const {
    if (!kept_) return 0;
    long long idle = kept_used_ms_ + keep_idle_ms.load(), age = kept_since_ms_ + keep_age_ms.load();
    return idle < age ? idle : age;
}

void MachineQueue::closeKept() {
    TransStream *s;
    {
        std::lock_guard<std::mutex> g(m_);
        // Taking the pointer out under the lock makes this caller its only owner. A null one is
        // passed on, and endStream() ignores it.
        s = kept_;
        kept_ = nullptr;
    }
    if (s)
        dprintfx(D_FULLDEBUG, 0, "MachineQueue: the connection to %s ends after %lld ms unused\n",
                 destText().c_str(), ZvClock::milliseconds() - kept_used_ms_);
    endStream(s, true);
}

// Passes the kept connection to the caller, or returns null when there is none, when its time is
// up or when the peer has ended it.
TransStream *MachineQueue::takeKept() {
    TransStream *s;
    {
        std::lock_guard<std::mutex> g(m_);
        if (!kept_) return nullptr;
        if (ZvClock::milliseconds() >= keptUntilLocked()) {
            // kept_ is left in place for closeKept() below, which takes the lock itself and ends
            // the connection in an orderly way.
            s = nullptr;
        } else {
            s = kept_;
            kept_ = nullptr;
        }
    }
    if (!s) {
        closeKept();
        return nullptr;
    }
    // Anything to read, or the end, on a connection that waits for our next request means the
    // peer ended it (closed, restarted, or made room): it is not used again.
    struct pollfd p {};
    p.fd = s->get_fd();
    p.events = POLLIN | POLLRDHUP;
    // The zero time-out makes this a glance, not a wait. An error counts as an ended connection
    // too.
    if (p.fd < 0 || poll(&p, 1, 0) != 0) {
        dprintfx(D_FULLDEBUG, 0, "MachineQueue: %s ended the connection kept open; a new one is made\n",
                 destText().c_str());
        endStream(s, false);
        return nullptr;
    }
    // A peer that vanished without a word (its machine cut off) leaves a kept connection open:
    // what is sent on it waits unacknowledged no longer than a new connection may take to be made
    // (the connect time-out), not the whole time-out of the answer.
    unsigned int unacked_ms = static_cast<unsigned int>(connect_timeout > 0 ? connect_timeout : 30) * 1000u;
    setsockopt(p.fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacked_ms, sizeof unacked_ms);
    return s;
}

// Sends due orders one after another over a single connection. A positive delay comes back only
// from a failure to connect. A failed exchange returns 0, because the order carries its own
// back-off and the others may go at once.
long long MachineQueue::deliverStream() {
    ZvMachine *front_m = nullptr;
    {
        std::lock_guard<std::mutex> g(m_);
        if (!orders_.empty()) front_m = orders_.front().m;
    }
    // The first exchange on a connection kept from an earlier pass may find that the peer had
    // ended it after all: when the peer's end reset it before answering anything, the request was
    // never taken, and it goes again on a new connection at once.
    TransStream *s = takeKept();
    bool kept = s != nullptr;
    string err;
    auto openTimed = [&]() {
        long long at = ZvClock::milliseconds();
        TransStream *n = openStream(front_m, err);
        noteSlow("opening", nullptr, at, n != nullptr);
        return n;
    };
    if (!s && !(s = openTimed())) return failedFront(err);
    // A reused connection keeps its first opening time, so that use cannot stretch it past
    // keep_age_ms.
    long long opened_at = kept ? kept_since_ms_ : ZvClock::milliseconds();
    bool keep = keeps();
    Entry e;
    while (takeFront(e)) {
        // An order purged before its turn is not sent; endAttempt() then takes it off the list.
        bool ok = !e.t->purged();
        // Compared after a failure to see whether any of the peer's answer came in. If it did, the
        // request may have been acted on and must not be sent again here.
        long long before = s->received();
        if (ok) {
            long long at = ZvClock::milliseconds();
            e.t->stream(s);
            s->clearFailed();
            ok = TransStream::writeHeader(*s, e.t->routeFlag(), version_ ? version_ : ZV_PROTOCOL_VERSION);
            if (ok) ok = e.t->executeCommand() != 0;
            Thread::loseControl();
            e.t->stream(nullptr);
            noteSlow("exchange", e.t, at, ok);
        }
        if (!ok && kept && s->received() == before && s->peerReset() && !e.t->purged()) {
            {
                std::lock_guard<std::mutex> g(m_);
                // Cleared without endAttempt(), so the order stays listed, no attempt is counted,
                // and takeFront() finds it again.
                current_ = nullptr;
            }
            dprintfx(D_FULLDEBUG, 0, "MachineQueue: %s to %s found the kept connection ended; sent again\n",
                     transaction_name(e.t->number()).c_str(), destText().c_str());
            endStream(s, false);
            kept = false;
            if (!(s = openTimed())) return failedFront(err);
            opened_at = ZvClock::milliseconds();
            continue;
        }
        // Only the first exchange may be repeated for free; once one has ended, a later failure is
        // an ordinary failed attempt.
        kept = false;
        // A single order that does not allow it is enough to end the connection after this pass.
        if (!e.t->keepsConnection()) keep = false;
        // The peer was reached but the exchange failed (a refusal, or a broken answer): the
        // order waits its own back-off and the others go on, on a fresh connection.
        if (!endAttempt(e, ok)) {
            failedOrder(e, "the exchange failed");
            endStream(s, false);
            return 0;
        }
    }
    // A connection out of step (an answer not read to its end, or more of the peer's waiting) is
    // not used again.
    keep = keep && s->settle();
    {
        std::lock_guard<std::mutex> g(m_);
        // stopping_ is read under the same lock that stores the stream, so a stopped queue stores
        // none.
        keep = keep && !stopping_ && ZvClock::milliseconds() - opened_at < keep_age_ms;
        if (keep) {
            kept_ = s;
            kept_since_ms_ = opened_at;
            kept_used_ms_ = ZvClock::milliseconds();
        }
    }
    if (!keep) endStream(s, true);
    return 0;
}

// Takes over sock in every case. Returns the TLS descriptor, or null with the reason in why and
// the socket closed.
FileDesc *MachineQueue::tlsOpen(FileDesc *sock, string &why) {
    SSL_CTX *ctx = tls_->context();
    if (!ctx) {
        delete sock;
        why = "the keys between clusters are not in force";
        return nullptr;
    }
    // The descriptor moves to the SslFileDesc; without release(), deleting sock would close it.
    int fd = sock->release();
    delete sock;
    SslFileDesc *d = new SslFileDesc(fd, ctx, false);
    SSL_CTX_free(ctx);  // the connection holds its own reference
    d->setTimeout(NetRecordStream::timeout_interval);
    if (d->handshake() != 0) {
        why = string::format("the TLS handshake failed: %s", d->error().c_str());
        delete d;
        return nullptr;
    }
    // A completed handshake does not show that the right cluster answered, so the cluster found
    // from the certificate must be the one this queue is for.
    std::string peer = SslSecurity::peerCluster(d->ssl());
    if (peer != tls_cluster_) {
        why = string::format("the peer presented the certificate of %s, not that of cluster %s",
                             peer.empty() ? "no known cluster" : peer.c_str(), tls_cluster_.c_str());
        d->shutdown();
        delete d;
        return nullptr;
    }
    return d;
}

long long MachineQueue::deliverDgram() {
    // Held for the whole pass, because each datagram is sealed with its own credential.
    RootForConnection root;
    std::unique_ptr<FileDesc> sock(connectTo(kind_, host_, port_, SOCKET_DGRAM, connect_timeout, source_));
    if (!sock) return failedFront(string::format("cannot reach: %s", strerror(errno)));
    Entry e;
    while (takeFront(e)) {
        bool ok = !e.t->purged();
        if (ok) {
            // The body is built in memory first: its digest must be known before the datagram can
            // be sealed.
            ZvStream mem(NetRecordStream::growable);
            ok = TransStream::writeHeader(mem, e.t->routeFlag(), version_ ? version_ : ZV_PROTOCOL_VERSION);
            if (ok) {
                e.t->stream(&mem);
                // A write error in the memory stream fails the order even when its command reports
                // success.
                ok = e.t->executeCommand() != 0 && !mem.failed();
                Thread::loseControl();
                e.t->stream(nullptr);
            }
            // The credential goes before the body and names its digest.
            std::vector<char> dgram;
            string err;
            if (ok)
                ok = AuthPeer::sealDatagram(
                    sock->fd(), kind_ == UNIX_QUEUE ? AuthPeer::TRANSPORT_UNIX : AuthPeer::TRANSPORT_INET,
                    mem.bufferData(), mem.bufferSize(), dgram, err);
            if (ok)
                ok = sock->send(dgram.data(), static_cast<int>(dgram.size()), 0) ==
                     static_cast<int>(dgram.size());
        }
        // Any failure ends the pass and is charged to this order, still the first one due, and the
        // queue waits its back-off.
        if (!endAttempt(e, ok)) return failedFront("the datagram could not be sent");
    }
    return 0;
}

long long MachineQueue::deliverLocal() {
    Entry e;
    while (takeFront(e)) {
        bool ok = !e.t->purged();
        if (ok) {
            // A local order runs inside this process and gets no stream, so its command must not
            // expect one.
            e.t->stream(nullptr);
            ok = e.t->executeCommand() != 0;
            Thread::loseControl();
        }
        if (!endAttempt(e, ok)) return failedFront("the local transaction failed");
    }
    return 0;
}

// Returns 1 when the order was found. One that is waiting is taken off and finished here; the one
// being run is only marked, and endAttempt() or the failure path lets it go.
int MachineQueue::purge(OutboundTransAction *t) {
    Entry e{};
    bool found = false;
    {
        std::lock_guard<std::mutex> g(m_);
        if (t == current_) {
            t->purge();  // dropped once the attempt under way ends
            return 1;
        }
        found = unlistLocked(t, e);
    }
    if (!found) return 0;
    t->purge();
    finish(e, false);
    cv_.notify_all();
    return 1;
}

void MachineQueue::cancelAll() {
    // Collected first, so that cancel() and finish() run without the lock. The order under way is
    // marked as purged and left to its own attempt.
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto it = orders_.begin(); it != orders_.end();) {
            if (it->t == current_) {
                it->t->purge();
                ++it;
            } else {
                dropped.push_back(*it);
                it = orders_.erase(it);
            }
        }
    }
    for (auto &e : dropped) {
        e.t->cancel();
        finish(e, false);
    }
    cv_.notify_all();
}

void MachineQueue::stop() {
    {
        std::lock_guard<std::mutex> g(m_);
        // Set before cancelAll(), so that enQueue() refuses new orders and the list cannot fill
        // again. It is not cleared again here, so a stopped queue stays stopped.
        stopping_ = true;
    }
    cv_.notify_all();
    cancelAll();
    std::unique_lock<std::mutex> lk(m_);
    while (running_thread_ || busy_) cv_.wait(lk);
    // An order whose attempt was under way when the stop came.
    while (!orders_.empty()) {
        Entry e = orders_.front();
        // Taken off before the lock is let go, so that no one else can finish it too.
        orders_.pop_front();
        lk.unlock();
        e.t->cancel();
        finish(e, false);
        lk.lock();
    }
}

// Waits until no order is listed and no delivery runs. A time-out of 0 or less waits without
// limit, which on a blocked queue with orders lasts until it is opened or emptied. False means the
// time ran out.
bool MachineQueue::drain(int timeout_ms) {
    std::unique_lock<std::mutex> lk(m_);
    auto done = [this] { return orders_.empty() && !busy_; };
    if (timeout_ms <= 0) {
        cv_.wait(lk, done);
        return true;
    }
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), done);
}

bool MachineQueue::idle() {
    std::lock_guard<std::mutex> g(m_);
    // Stricter than drain(): the delivery thread must have ended as well, and it ends only when
    // the queue is stopped.
    return orders_.empty() && !busy_ && !running_thread_;
}

int MachineQueue::count() {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(orders_.size());
}

std::vector<int> MachineQueue::orderNumbers() {
    std::lock_guard<std::mutex> g(m_);
    std::vector<int> out;
    for (const Entry &e : orders_) out.push_back(e.t->number());
    return out;
}

// Takes effect at the next takeFront(): an attempt under way runs to its end, and new orders are
// still accepted and listed.
void MachineQueue::blockQueue() {
    std::lock_guard<std::mutex> g(m_);
    if (!blocked_) dprintfx(D_FULLDEBUG, 0, "MachineQueue: orders to %s are held back\n", destText().c_str());
    blocked_ = true;
}

void MachineQueue::unBlockQueue() {
    {
        std::lock_guard<std::mutex> g(m_);
        if (blocked_)
            dprintfx(D_FULLDEBUG, 0, "MachineQueue: orders to %s go out again\n", destText().c_str());
        blocked_ = false;
    }
    cv_.notify_all();
    std::unique_lock<std::mutex> lk(m_);
    if (orders_.empty()) return;
    // A synchronous queue has no thread to wake, so the orders held back are delivered here,
    // before the call returns.
    if (synchronous_)
        runHere(lk);
    else
        startThreadLocked();
}

bool MachineQueue::blocked() {
    std::lock_guard<std::mutex> g(m_);
    return blocked_;
}

void MachineQueue::retryNow() {
    {
        std::lock_guard<std::mutex> g(m_);
        // Both kinds of delay must go: the ready time of each order here, and the delay of the
        // whole queue, which is local to run() and reached through retry_now_.
        for (auto &o : orders_) o.ready_at_ms = 0;
        retry_now_ = true;
    }
    cv_.notify_all();
}

// Hands waiting orders to another queue in their present order, where they start with no attempts
// counted. The one being run stays. A null m keeps each order's own machine.
void MachineQueue::moveOrdersTo(MachineQueue &other, ZvMachine *m) {
    if (&other == this) return;
    std::deque<Entry> moved;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto it = orders_.begin(); it != orders_.end();) {
            if (it->t == current_) {
                ++it;
            } else {
                moved.push_back(*it);
                it = orders_.erase(it);
            }
        }
    }
    // The other queue's lock is taken only after this one's is let go, so two queues moving orders
    // to each other cannot deadlock.
    for (auto &e : moved) {
        e.t->dequeued();
        other.enQueue(e.t, m ? m : e.m);  // the other queue takes its own reference
        // Released only after enQueue() has taken its own reference, so the order is not deleted
        // between the two queues.
        e.t->rel_ref(nullptr);
    }
}
