#include "fwork/TransListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "config/ConfigHold.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/SemaphoreConfig.h"
#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "security/AuthPeer.h"
#include "security/PeerCred.h"
#include "security/SslSecurity.h"
#include "stream/FileDesc.h"
#include "stream/InetListenInfo.h"
#include "stream/NetRecordStream.h"
#include "stream/SslFileDesc.h"
#include "thread/Thread.h"

namespace {
AuthPeer::Transport transportOf(TransListener::Kind k) {
    return k == TransListener::UNIX_STREAM ? AuthPeer::TRANSPORT_UNIX : AuthPeer::TRANSPORT_INET;
}

const long long DEFAULT_MAX_RECORD_BYTES = 64LL * 1024 * 1024;
const int DEFAULT_MAX_CONNECTIONS = 1000;
const int DEFAULT_REQUEST_DEADLINE = 300;
const int DEFAULT_OPENING_DEADLINE = 5;
const int DEFAULT_OPENING_PER_SOURCE = 16;
const int DEFAULT_OPENING_PERCENT = 10;
const int DEFAULT_KEEP_CONNECTION = 5;
const long long MAX_KEEP_CONNECTION = 60;
const int DEFAULT_IDLE_WAIT = 30;
// Descriptors below the process's limit that a connection in its opening may not take: the
// authenticated, the munge socket and the daemon's files still find one.
const int DESCRIPTOR_RESERVE = 32;

long long setting(const char *keyword, long long dflt) {
    char *v = param(keyword);
    if (!v) return dflt;
    char *end = nullptr;
    errno = 0;
    long long n = strtoll(v, &end, 10);
    bool ok = errno == 0 && end != v && n >= 0;
    while (ok && *end == ' ') end++;
    ok = ok && *end == 0;
    if (!ok) dprintfx(D_ALWAYS, 0, "%s = %s is not a number; %lld is used\n", keyword, v, dflt);
    free(v);
    return ok ? n : dflt;
}

const int POLL_MS = 200;
const int MAX_DGRAM = 65536;
const int MAX_ACCEPT_BACKOFF_MS = 2000;

long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Binds fd at a with the socket file made 0666 (any local process may connect: the kernel tells
// us who it is). The mode is given to the socket before the file exists, never by a chmod on the
// path, which could follow a link put there meanwhile. The umask is cleared on a thread that has
// its own file-system attributes, so the process's umask is never changed under other threads.
int bind_unix(int fd, const struct sockaddr_un &a) {
    int rc = -1, err = 0;
    std::thread t([&] {
        bool own = unshare(CLONE_FS) == 0;
        if (own) umask(0111);
        fchmod(fd, 0666);
        rc = ::bind(fd, reinterpret_cast<const struct sockaddr *>(&a), sizeof a);
        err = errno;
    });
    t.join();
    errno = err;
    return rc;
}

// One descriptor held open for the moment accept finds none: closed, it lets the pending
// connection be taken off the queue instead of the queue standing still until one comes back.
std::mutex spare_m;
int spare_fd = -1;

void keepSpare() {
    std::lock_guard<std::mutex> g(spare_m);
    if (spare_fd < 0) spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Who a connection in its opening is counted against: its address (the port aside), or for a
// Unix socket the user the kernel names.
std::string sourceOf(int fd) {
    struct sockaddr_storage ss {};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0) return "unknown";
    char buf[INET6_ADDRSTRLEN + 1] = {0};
    if (ss.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&ss)->sin_addr, buf, sizeof buf);
        return buf;
    }
    if (ss.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_addr, buf, sizeof buf);
        return buf;
    }
    uid_t u;
    gid_t g;
    pid_t pid;
    if (PeerCred::ofStream(fd, u, g, pid)) return "local user " + std::to_string(u);
    return "local socket";
}

// Connections every listener of the process holds, so that together they leave descriptors to
// the rest of the daemon.
std::atomic<int> held_total{0};

// Whether the listeners' connections, fd among them, near the process's descriptor limit.
bool descriptorsLow(int fd) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return false;
    const long long limit = static_cast<long long>(rl.rlim_cur);
    const long long reserve = std::max<long long>(2 * DESCRIPTOR_RESERVE, limit / 8);
    return fd + DESCRIPTOR_RESERVE >= limit || held_total.load() + reserve >= limit;
}

// Connections dropped whose threads have not closed them yet, past which a new one is refused
// instead (a flood must not outrun the closing).
const int MAX_DROPS_IN_FLIGHT = 8;

// Whether fd has input within one poll interval (the loops look at their state in between).
bool readable(int fd) {
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    return poll(&p, 1, POLL_MS) > 0;
}
}  // namespace

std::atomic<long long> TransListener::max_record_bytes{DEFAULT_MAX_RECORD_BYTES};
std::atomic<int> TransListener::max_connections{DEFAULT_MAX_CONNECTIONS};
std::atomic<int> TransListener::request_deadline{DEFAULT_REQUEST_DEADLINE};
std::atomic<int> TransListener::opening_deadline{DEFAULT_OPENING_DEADLINE};
std::atomic<int> TransListener::opening_per_source{DEFAULT_OPENING_PER_SOURCE};
std::atomic<int> TransListener::opening_percent{DEFAULT_OPENING_PERCENT};
std::atomic<int> TransListener::idle_wait{DEFAULT_IDLE_WAIT};
std::atomic<int> TransListener::max_age{150};

void TransListener::applySettings() {
    const long long int_max = 0x7fffffff;
    max_record_bytes = setting("ZV_MAX_RECORD_BYTES", DEFAULT_MAX_RECORD_BYTES);
    max_connections =
        static_cast<int>(std::min(setting("ZV_MAX_CONNECTIONS", DEFAULT_MAX_CONNECTIONS), int_max));
    request_deadline =
        static_cast<int>(std::min(setting("ZV_REQUEST_DEADLINE", DEFAULT_REQUEST_DEADLINE), int_max));
    opening_deadline =
        static_cast<int>(std::min(setting("ZV_OPENING_DEADLINE", DEFAULT_OPENING_DEADLINE), int_max));
    opening_per_source =
        static_cast<int>(std::min(setting("ZV_OPENING_PER_SOURCE", DEFAULT_OPENING_PER_SOURCE), int_max));
    opening_percent =
        static_cast<int>(std::min(setting("ZV_OPENING_PERCENT", DEFAULT_OPENING_PERCENT), 100LL));
    // A sender keeps its connections at most this long unused, its peers await it twice as long.
    const int keep = static_cast<int>(
        std::min(setting("ZV_KEEP_CONNECTION", DEFAULT_KEEP_CONNECTION), MAX_KEEP_CONNECTION));
    MachineQueue::keep_idle_ms = keep * 1000;
    idle_wait = std::max(DEFAULT_IDLE_WAIT, 2 * keep);
}

TransListener::TransListener(Kind kind, CommandTable &table)
    : kind_(kind), table_(table), info_(nullptr), port_(0), thread_running_(false) {
    if (kind == TCP_STREAM || kind == UDP_DGRAM)
        info_ = new InetListenInfo();
    else
        info_ = new ListenInfo();
}

TransListener::~TransListener() {
    stop();
    delete info_;
}

int TransListener::openInet(int port, const char *bind_address) {
    int type = kind_ == UDP_DGRAM ? SOCK_DGRAM : SOCK_STREAM;
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind_address && inet_pton(AF_INET, bind_address, &a.sin_addr) != 1) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (::bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 128) != 0)) {
        int e = errno;
        dprintfx(D_ALWAYS, 0, "Cannot listen on port %d: %s\n", port, strerror(e));
        ::close(fd);
        errno = e;
        return -1;
    }
    // A datagram's credential names the address it was sent to.
    if (type == SOCK_DGRAM) AuthPeer::enableDestAddress(fd);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    InetListenInfo *ili = static_cast<InetListenInfo *>(info_);
    ili->setPort(port_);
    ili->setSocket(new FileDesc(fd));
    return port_;
}

int TransListener::openUnix(const string &path) {
    struct sockaddr_un a {};
    if (path.empty() || path.length() >= static_cast<int>(sizeof a.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            dprintfx(D_ALWAYS, 0, "Cannot listen on %s: a file that is not a socket is in the way\n",
                     path.c_str());
            errno = EEXIST;
            return -1;
        }
        unlink(path.c_str());
    }
    int type = kind_ == UNIX_DGRAM ? SOCK_DGRAM : SOCK_STREAM;
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.length() + 1);
    if (bind_unix(fd, a) != 0 || (type == SOCK_STREAM && ::listen(fd, 128) != 0)) {
        int e = errno;
        dprintfx(D_ALWAYS, 0, "Cannot listen on %s: %s\n", path.c_str(), strerror(e));
        ::close(fd);
        errno = e;
        return -1;
    }
    if (type == SOCK_DGRAM) PeerCred::enableDgramCredentials(fd);
    path_ = path;
    info_->setName(path);
    info_->setSocket(new FileDesc(fd));
    return 0;
}

int TransListener::start() {
    if (!info_->socket()) return -1;
    std::lock_guard<std::mutex> g(m_);
    if (thread_running_) return 0;
    if (kind_ == TCP_STREAM || kind_ == UNIX_STREAM) keepSpare();
    thread_running_ = true;
    if (Thread::start(Thread::default_attrs, &TransListener::acceptBody, this, 0, "TransListener") < 0) {
        thread_running_ = false;
        return -1;
    }
    return 0;
}

void TransListener::acceptBody(void *self) {
    TransListener *l = static_cast<TransListener *>(self);
    if (l->kind_ == UDP_DGRAM || l->kind_ == UNIX_DGRAM)
        l->dgramLoop();
    else
        l->acceptLoop();
    std::lock_guard<std::mutex> g(l->m_);
    l->thread_running_ = false;
    l->cv_.notify_all();
}

struct TransListener::Conn {
    int fd = -1;
    std::unique_ptr<FileDesc> sock;
    std::unique_ptr<TransStream> stream;
    AuthPeer::Pending pending;
    long long budget = 0;
    int deadline = 0, opening = 0;
};

void TransListener::acceptLoop() {
    int lfd = info_->socket()->fd();
    while (info_->state.load() == STATE_RUNNING) {
        Thread::nextTurn();
        if (!readable(lfd)) continue;
        keepSpare();
        int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        bool at_limit = false;
        if (fd < 0) fd = acceptFailed(errno, at_limit);
        if (fd < 0) continue;
        accept_backoff_ms_ = 0;
        if (kind_ == TCP_STREAM) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        if (info_->state.load() != STATE_RUNNING) {
            ::close(fd);
            break;
        }
        if (!admit(fd, at_limit)) continue;
        ConnArg *arg = new ConnArg{this, openConnection(fd)};
        if (Thread::start(Thread::default_attrs, &TransListener::connectionBody, arg, 0, "TransConnection") <
            0) {
            dprintfx(D_ALWAYS, 0, "Cannot start a thread for a connection on %s\n",
                     info_->identity().c_str());
            closeConnection(*arg->conn);
            delete arg->conn;
            delete arg;
        }
    }
}

namespace {
int openingCap(int cap) {
    if (cap <= 0) return 0;
    long long share = TransListener::opening_percent.load();
    return std::max(1, static_cast<int>(static_cast<long long>(cap) * share / 100));
}
}  // namespace

bool TransListener::admit(int fd, bool at_limit) {
    std::string source = sourceOf(fd);
    const int per_source = opening_per_source.load();
    // The numbers guess; an accept that needed the reserve knows. Descriptors other parts of the
    // process hold (queues, files) are in neither number.
    const bool low = at_limit || descriptorsLow(fd);
    long long refused = 0;
    const char *why = nullptr;
    {
        std::lock_guard<std::mutex> g(m_);
        const int cap = openingCap(max_connections.load());
        if (per_source > 0 && per_source_[source] >= per_source) {
            why = "its address has as many connections in their opening as it may";
        } else if ((cap > 0 && static_cast<int>(openings_.size()) >= cap) || low) {
            // The oldest has had the longest to send its credential; the new one may be a user's.
            if (low && static_cast<int>(dropping_.size()) >= MAX_DROPS_IN_FLIGHT)
                why = "few descriptors are left";
            else if (!openings_.empty())
                dropOldestOpening(low ? "few descriptors are left"
                                      : "too many connections are in their opening");
            else if (low)
                why = "few descriptors are left";
        }
        if (!why) {
            if (conns_.insert(fd).second) held_total++;
            openings_.push_back(Opening{fd, source});
            per_source_[source]++;
            return true;
        }
        ++refused_;
        long long now = now_seconds();
        // One line a second at most: a flood of connections must not become a flood of lines.
        if (now != last_refusal_log_) {
            last_refusal_log_ = now;
            refused = refused_;
            refused_ = 0;
        }
    }
    ::close(fd);
    if (refused)
        dprintfx(connectionLog, 0, "Connection from %s on %s refused: %s (%lld refused)\n", source.c_str(),
                 info_->identity().c_str(), why, refused);
    return false;
}

void TransListener::dropOldestOpening(const char *why) {
    if (openings_.empty()) return;
    Opening o = openings_.front();
    openings_.pop_front();
    if (--per_source_[o.source] <= 0) per_source_.erase(o.source);
    // Its thread finds the end of the connection and closes it (the descriptor stays in conns_
    // until then, so it cannot be reused under it).
    ::shutdown(o.fd, SHUT_RDWR);
    dropping_.insert(o.fd);
    ++dropped_;
    long long now = now_seconds();
    if (now != last_drop_log_) {
        last_drop_log_ = now;
        dprintfx(connectionLog, 0, "Connection from %s on %s dropped before its opening: %s (%lld dropped)\n",
                 o.source.c_str(), info_->identity().c_str(), why, dropped_);
        dropped_ = 0;
    }
}

int TransListener::authenticated(int fd) {
    std::lock_guard<std::mutex> g(m_);
    auto it = std::find_if(openings_.begin(), openings_.end(), [fd](const Opening &o) { return o.fd == fd; });
    if (it == openings_.end()) return 1;  // dropped while it authenticated
    if (--per_source_[it->source] <= 0) per_source_.erase(it->source);
    openings_.erase(it);
    const int cap = max_connections.load();
    if (cap > 0 && static_cast<int>(authed_.size()) >= std::max(1, cap - openingCap(cap)) && !dropIdlest())
        return 2;
    authed_.insert(fd);
    return 0;
}

bool TransListener::dropIdlest() {
    auto idlest = idle_.end();
    for (auto it = idle_.begin(); it != idle_.end(); ++it)
        if (idlest == idle_.end() || it->second < idlest->second) idlest = it;
    if (idlest == idle_.end()) return false;
    int fd = idlest->first;
    idle_.erase(idlest);
    authed_.erase(fd);
    dropping_.insert(fd);
    // Its thread wakes and closes it with a reset: its sender sees the end before it sends on it
    // again, or, if a request was already on its way, that the request was not taken.
    struct linger now {
        1, 0
    };
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::shutdown(fd, SHUT_RD);
    dprintfx(D_FULLDEBUG, 0, "Idle connection %d on %s ended to make room for a new one\n", fd,
             info_->identity().c_str());
    return true;
}

bool TransListener::markIdle(int fd, bool idle) {
    std::lock_guard<std::mutex> g(m_);
    if (dropping_.count(fd)) return false;
    if (idle)
        idle_[fd] = now_ms();
    else
        idle_.erase(fd);
    return true;
}

void TransListener::forget(int fd) {
    if (conns_.erase(fd)) held_total--;
    dropping_.erase(fd);
    authed_.erase(fd);
    idle_.erase(fd);
    auto it = std::find_if(openings_.begin(), openings_.end(), [fd](const Opening &o) { return o.fd == fd; });
    if (it != openings_.end()) {
        if (--per_source_[it->source] <= 0) per_source_.erase(it->source);
        openings_.erase(it);
    }
}

int TransListener::acceptFailed(int err, bool &at_limit) {
    if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM) return -1;
    if (err == EMFILE || err == ENFILE) {
        int fd = -1;
        {
            std::lock_guard<std::mutex> g(spare_m);
            if (spare_fd >= 0) {
                ::close(spare_fd);
                spare_fd = -1;
                fd = ::accept4(info_->socket()->fd(), nullptr, nullptr, SOCK_CLOEXEC);
            }
        }
        // The admission finds few descriptors left and drops the oldest opening to take it, or
        // refuses it; the spare comes back once a descriptor is free again.
        at_limit = fd >= 0;
        if (fd >= 0) return fd;
        keepSpare();
    }
    // The pending connection stays pending while no descriptor is free: trying again at once
    // would spin. Wait, longer each time, until a descriptor comes back.
    accept_backoff_ms_ = accept_backoff_ms_ ? std::min(accept_backoff_ms_ * 2, MAX_ACCEPT_BACKOFF_MS) : 50;
    if (accept_backoff_ms_ == 50)
        dprintfx(D_ALWAYS, 0, "Cannot accept a connection on %s: %s; waiting\n", info_->identity().c_str(),
                 strerror(err));
    for (int waited = 0; waited < accept_backoff_ms_ && info_->state.load() == STATE_RUNNING; waited += 50)
        usleep(50 * 1000);
    return -1;
}

int TransListener::fd() const { return info_->socket() ? info_->socket()->fd() : -1; }

int TransListener::serveOne() {
    int lfd = fd();
    if (lfd < 0 || info_->state.load() != STATE_RUNNING) return -1;
    struct pollfd p {};
    p.fd = lfd;
    p.events = POLLIN;
    if (poll(&p, 1, 0) <= 0) return 0;
    if (kind_ == UDP_DGRAM || kind_ == UNIX_DGRAM) {
        std::vector<char> buf(MAX_DGRAM);
        return receiveDatagram(lfd, buf) ? 1 : -1;
    }
    int cfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (cfd < 0) return errno == EAGAIN || errno == ECONNABORTED ? 0 : -1;
    int fl = fcntl(cfd, F_GETFL);
    fcntl(cfd, F_SETFL, fl & ~O_NONBLOCK);
    if (kind_ == TCP_STREAM) {
        int one = 1;
        setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (!admit(cfd)) return 1;
    std::unique_ptr<Conn> c(openConnection(cfd));
    serveConnection(*c);
    closeConnection(*c);
    return 1;
}

void TransListener::openStream(Conn &c) {
    c.sock.reset(connectionDesc(c.fd));
    c.sock->setTimeout(NetRecordStream::timeout_interval);
    c.stream.reset(new TransStream(c.sock.get(), NetRecordStream::DEFAULT_BUFFER,
                                   NetRecordStream::DEFAULT_BUFFER, NetRecordStream::timeout_interval));
    c.stream->startRequest(c.budget, c.opening);
}

TransListener::Conn *TransListener::openConnection(int fd) {
    Conn *c = new Conn;
    c->fd = fd;
    c->budget = max_record_bytes.load();
    c->deadline = request_deadline.load();
    // The opening is a request of its own, with a short deadline: a peer that is not yet known
    // holds its place only for a few seconds, however slowly it sends.
    const int od = opening_deadline.load();
    c->opening = od > 0 && (c->deadline <= 0 || od < c->deadline) ? od : c->deadline;
    // The secure listener's handshake and keys are its serving thread's work.
    if (tls_) return c;
    openStream(*c);
    AuthPeer::sendNonce(*c->stream, transportOf(kind_), fd, connectionLog, c->pending);
    return c;
}

void TransListener::closeConnection(Conn &c) {
    if (SslFileDesc *t = dynamic_cast<SslFileDesc *>(c.sock.get())) t->shutdown();
    c.stream.reset();
    // The descriptor leaves the set before it is closed: stop() shuts down what is in the set, and
    // a number closed first could already belong to another connection.
    std::lock_guard<std::mutex> g(m_);
    forget(c.fd);
    if (c.sock)
        c.sock->close();
    else
        ::close(c.fd);
    cv_.notify_all();
}

void TransListener::connectionBody(void *a) {
    ConnArg *arg = static_cast<ConnArg *>(a);
    TransListener *self = arg->self;
    std::unique_ptr<Conn> c(arg->conn);
    delete arg;
    self->serveConnection(*c);
    self->closeConnection(*c);
}

namespace {
// The connection the calling thread serves, so that a handler that stops its own listener does
// not wait for itself.
thread_local const TransListener *tl_serving = nullptr;
thread_local int tl_serving_fd = -1;

struct Serving {
    Serving(const TransListener *l, int fd) : was(tl_serving), was_fd(tl_serving_fd) {
        tl_serving = l;
        tl_serving_fd = fd;
    }
    ~Serving() {
        tl_serving = was;
        tl_serving_fd = was_fd;
    }
    const TransListener *was;
    int was_fd;
};
}  // namespace

void TransListener::useTls(SslSecurity *sec, TlsPeerCheck check) {
    tls_ = sec;
    tls_check_ = std::move(check);
}

FileDesc *TransListener::connectionDesc(int fd) {
    if (!tls_) return new FileDesc(fd);
    SSL_CTX *ctx = tls_->context();  // null when the keys could not be read: every handshake fails
    SslFileDesc *d = new SslFileDesc(fd, ctx, true);
    if (ctx) SSL_CTX_free(ctx);  // the connection holds its own reference
    return d;
}

namespace {
std::string peer_address(int fd) {
    struct sockaddr_storage a {};
    socklen_t len = sizeof a;
    char buf[INET6_ADDRSTRLEN] = "";
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&a), &len) != 0) return std::string();
    if (a.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&a)->sin_addr, buf, sizeof buf);
    else if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6 *>(&a)->sin6_addr, buf, sizeof buf);
    return buf;
}
}  // namespace

ZvMachine *TransListener::tlsOpening(FileDesc &sock, TransStream &s, int timeout, string &peer) {
    SslFileDesc *t = dynamic_cast<SslFileDesc *>(&sock);
    std::string addr = peer_address(sock.fd());
    if (timeout > 0) sock.setTimeout(timeout);
    int rc = t ? t->handshake() : -1;
    sock.setTimeout(NetRecordStream::timeout_interval);
    if (rc != 0) {
        dprintfx(connectionLog, 0, "Connection from %s on %s refused: the TLS handshake failed: %s\n",
                 addr.c_str(), info_->identity().c_str(), t ? t->error().c_str() : "not a TLS connection");
        return nullptr;
    }
    std::string cluster = SslSecurity::peerCluster(t->ssl());
    std::string why = "its certificate is not one of a known cluster";
    ZvMachine *m = nullptr;
    if (!cluster.empty() && tls_check_) {
        ConfigHold hold;
        m = tls_check_(cluster, addr, why);
    }
    if (!m) {
        dprintfx(connectionLog, 0, "Connection from %s (cluster %s) on %s refused: %s\n", addr.c_str(),
                 cluster.empty() ? "unknown" : cluster.c_str(), info_->identity().c_str(), why.c_str());
        return nullptr;
    }
    peer = string::format("cluster %s on %s", cluster.c_str(), m->name().c_str());
    // The handshake proved the other cluster's daemon; the port takes only the work between
    // clusters, whose handlers read the cluster from the identity.
    s.setAuthenticated(true);
    s.setPeerIds(0, 0);
    s.setUserName(string("root"));
    s.setPeerMachine(m->name());
    s.setIdentity(string(cluster.c_str()));
    return m;
}

void TransListener::serveConnection(Conn &c) {
    int fd = c.fd;
    Serving serving(this, fd);
    if (!c.sock) openStream(c);
    FileDesc &sock = *c.sock;
    TransStream &s = *c.stream;
    AuthPeer::Transport t = transportOf(kind_);
    const long long budget = c.budget;
    const int deadline = c.deadline;
    const int opening = c.opening;
    ZvMachine *m;
    string tls_peer;
    if (tls_) {
        m = tlsOpening(sock, s, opening, tls_peer);
        // A fresh reader starts with a skip, which positions it on the first record.
        s.decode();
        s.skiprecord();
    } else {
        // The opening reads the configuration without the configuration lock (a slow peer must not
        // hold up a re-read): it holds the generation instead.
        ConfigHold hold;
        m = AuthPeer::readOpening(s, t, c.pending);
    }
    if (!m) {
        if (s.pastDeadline())
            dprintfx(connectionLog, 0, "Connection on %s cut: its opening took longer than %d seconds\n",
                     info_->identity().c_str(), opening);
        return;  // refused and logged
    }
    accepted_openings_++;
    int counted = authenticated(fd);
    if (counted == 1) return;  // dropped meanwhile, and logged
    if (counted == 2) {
        dprintfx(connectionLog, 0, "Connection from %s on %s refused: %d connections are open already\n",
                 m->name().c_str(), info_->identity().c_str(), max_connections.load());
        return;
    }
    if (kind_ == UNIX_STREAM) {
        // The kernel's word, never the sender's.
        uid_t u;
        gid_t g;
        pid_t pid;
        if (PeerCred::ofStream(fd, u, g, pid)) s.peerPid(static_cast<int>(pid));
    }
    string peer = tls_ ? tls_peer : string::format("%s on %s", s.userName().c_str(), m->name().c_str());
    const long long opened_at = now_seconds();
    for (bool first = true;; first = false) {
        if (info_->state.load() != STATE_RUNNING) break;
        Thread::nextTurn();  // each transaction of the connection is a piece of work of its own
        s.clearFailed();
        s.recordOpened();
        // Later transactions come when the sender has one: awaited without holding the request's
        // bounds, and never past the age that its opening may vouch for.
        if (!first && now_seconds() - opened_at >= max_age.load()) {
            dprintfx(D_FULLDEBUG, 0, "Connection from %s ended: open for %d seconds\n", peer.c_str(),
                     max_age.load());
            break;
        }
        if (first) {
            s.startRequest(budget, deadline);
        } else {
            // Never longer than a read may take: a peer that waits on its answer meanwhile sees the
            // end as soon as before.
            int idle = idle_wait.load();
            if (s.timeout() > 0 && s.timeout() < idle) idle = s.timeout();
            s.awaitRequest(budget, deadline, idle);
        }
        if (!first && !markIdle(fd, true)) break;
        unsigned int word = 0;
        int version = -1;
        bool header = TransStream::readHeader(s, word, version);
        if (!first && !markIdle(fd, false)) {
            // Ended to make room while it waited: what came meanwhile is not run; the reset on
            // closing tells its sender so, which sends it again on a new connection.
            dprintfx(D_FULLDEBUG, 0, "Connection from %s ended to make room for another\n", peer.c_str());
            break;
        }
        if (!header) {
            if (s.idleEnded()) {
                dprintfx(D_FULLDEBUG, 0, "Connection from %s ended: %s\n", peer.c_str(),
                         s.timedOut() ? "idle too long" : "closed by its sender");
                break;
            }
            if (s.pastDeadline())
                dprintfx(connectionLog, 0, "Connection from %s cut: no complete request within %d seconds\n",
                         peer.c_str(), deadline);
            else if (s.overBudget())
                dprintfx(connectionLog, 0, "Connection from %s closed: a record longer than %lld bytes\n",
                         peer.c_str(), budget);
            else if (s.timedOut())
                dprintfx(connectionLog, 0, "Connection from %s closed: no transaction within %d seconds\n",
                         peer.c_str(), s.timeout());
            else
                dprintfx(connectionLog, 0, "Connection from %s closed: no valid transaction record\n",
                         peer.c_str());
            break;
        }
        int number = static_cast<int>(word & 0xffffff);
        if (number == 0) {  // end of transmission
            s.skiprecord();
            break;
        }
        s.setRouteFlag(word);
        s.setPeerVersion(version);
        m->setLastKnownVersion(version);
        bool ok = dispatch(s, m, peer);
        if (s.pastDeadline()) {
            dprintfx(connectionLog, 0,
                     "Connection from %s cut: transaction %d not complete within %d seconds\n", peer.c_str(),
                     number, deadline);
            break;
        }
        if (s.overBudget()) {
            dprintfx(connectionLog, 0,
                     "Connection from %s closed: transaction %d sent a record longer than %lld bytes\n",
                     peer.c_str(), number, budget);
            break;
        }
        if (s.recordOpen()) {
            // Not run (no handler, or refused before it read its request): the peer waits for an
            // answer, so it gets a refusal it can read and the connection goes on.
            if (!TransStream::refuse(s)) {
                dprintfx(connectionLog, 0,
                         "Connection from %s closed: the refusal of transaction %d could not be sent\n",
                         peer.c_str(), number);
                break;
            }
            continue;
        }
        if (!ok) break;
    }
}

bool TransListener::dispatch(TransStream &s, Machine *m, const string &peer) {
    int number = static_cast<int>(s.routeFlag() & 0xffffff);
    // Work between clusters comes over TLS alone, and the TLS port takes nothing else.
    CommandTable::Ports ports = table_.ports(number);
    if (tls_ ? ports == CommandTable::PLAIN : ports == CommandTable::SECURE_ONLY) {
        dprintfx(
            connectionLog, 0, "Transaction %d from %s refused: %s\n", number, peer.c_str(),
            tls_ ? "not taken on the secure port" : "taken from another cluster on the secure port only");
        return true;  // the caller answers the refusal
    }
    CommandTable::Driver d = table_.driver(number);
    if (!d) {
        dprintfx(connectionLog, 0, "Transaction %d from %s refused: no such transaction here\n", number,
                 peer.c_str());
        return true;  // the caller answers the refusal
    }
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    cfg.pr();
    int r = d(s, m, listenerData);
    cfg.v();
    return r != 0;
}

void TransListener::dgramLoop() {
    int fd = info_->socket()->fd();
    std::vector<char> buf(MAX_DGRAM);
    while (info_->state.load() == STATE_RUNNING) {
        Thread::nextTurn();
        if (!readable(fd)) continue;
        receiveDatagram(fd, buf);
    }
}

bool TransListener::receiveDatagram(int fd, std::vector<char> &buf) {
    if (kind_ == UNIX_DGRAM) {
        uid_t uid;
        gid_t gid;
        pid_t pid;
        bool known;
        int n = PeerCred::recvDgram(fd, buf.data(), MAX_DGRAM, uid, gid, pid, known);
        if (n < 0) return false;
        string peer =
            known ? string::format("local process %d", static_cast<int>(pid)) : string("local socket");
        serveDatagram(buf.data(), n, peer, known, uid, gid);
    } else {
        string peer, dest, source;
        int n = AuthPeer::recvDatagram(fd, buf.data(), MAX_DGRAM, peer, dest, source);
        if (n < 0) return false;
        serveDatagram(buf.data(), n, peer, false, 0, 0, dest, source);
    }
    return true;
}

void TransListener::serveDatagram(const char *buf, int len, const string &peer_addr, bool kernel_ids,
                                  unsigned int uid, unsigned int gid, const string &dest,
                                  const string &source) {
    ConfigHold hold;  // the opening reads the configuration without the configuration lock
    TransStream s(buf, static_cast<unsigned int>(len));
    AuthPeer::Transport t = kind_ == UNIX_DGRAM ? AuthPeer::TRANSPORT_UNIX : AuthPeer::TRANSPORT_INET;
    AuthPeer::Use use;
    use.datagram = true;
    use.dest = dest;
    use.source = source;
    ZvMachine *m = AuthPeer::readOpening(s, t, peer_addr, kernel_ids, uid, gid, use);
    if (!m) return;
    string peer = string::format("%s on %s", s.userName().c_str(), m->name().c_str());
    unsigned int word = 0;
    int version = -1;
    if (!TransStream::readHeader(s, word, version)) {
        dprintfx(D_ALWAYS, 0, "Datagram from %s dropped: no valid transaction record\n", peer.c_str());
        return;
    }
    s.setRouteFlag(word);
    s.setPeerVersion(version);
    m->setLastKnownVersion(version);
    dispatch(s, m, peer);
}

void TransListener::stop() {
    int expected = STATE_RUNNING;
    info_->state.compare_exchange_strong(expected, STATE_CLOSING);
    std::unique_lock<std::mutex> lk(m_);
    // Wake the connections' threads out of their reads; the caller's own connection, when it is
    // one of them, ends when its handler returns.
    int own = tl_serving == this ? tl_serving_fd : -1;
    for (int fd : conns_)
        if (fd != own) ::shutdown(fd, SHUT_RDWR);
    while (thread_running_ || conns_.size() > (own >= 0 && conns_.count(own) ? 1u : 0u)) cv_.wait(lk);
    lk.unlock();
    info_->close();
    if (!path_.empty()) {
        struct stat st;
        if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path_.c_str());
    }
}

int TransListener::openingConnections() {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(openings_.size());
}

int TransListener::activeConnections() {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(conns_.size());
}
