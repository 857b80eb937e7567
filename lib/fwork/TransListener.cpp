#include "fwork/TransListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fwork/SemaphoreConfig.h"
#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "security/AuthPeer.h"
#include "security/PeerCred.h"
#include "stream/FileDesc.h"
#include "stream/InetListenInfo.h"
#include "stream/NetRecordStream.h"
#include "thread/Thread.h"

namespace {
const int POLL_MS = 200;
const int MAX_DGRAM = 65536;

// Whether fd has input within one poll interval (the loops look at their state in between).
bool readable(int fd) {
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    return poll(&p, 1, POLL_MS) > 0;
}
}  // namespace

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
            dprintfx(D_ALWAYS, 0, "Cannot listen on %s: a file that is not a socket is in the way\n", path.c_str());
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
    if (::bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 128) != 0)) {
        int e = errno;
        dprintfx(D_ALWAYS, 0, "Cannot listen on %s: %s\n", path.c_str(), strerror(e));
        ::close(fd);
        errno = e;
        return -1;
    }
    // Any local process may connect: the kernel tells us who it is.
    chmod(path.c_str(), 0666);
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

void TransListener::acceptLoop() {
    int lfd = info_->socket()->fd();
    while (info_->state.load() == STATE_RUNNING) {
        if (!readable(lfd)) continue;
        int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> g(m_);
            if (info_->state.load() != STATE_RUNNING) {
                ::close(fd);
                break;
            }
            conns_.insert(fd);
        }
        ConnArg *arg = new ConnArg{this, fd};
        if (Thread::start(Thread::default_attrs, &TransListener::connectionBody, arg, 0, "TransConnection") < 0) {
            dprintfx(D_ALWAYS, 0, "Cannot start a thread for a connection on %s\n", info_->identity().c_str());
            {
                std::lock_guard<std::mutex> g(m_);
                conns_.erase(fd);
                cv_.notify_all();
            }
            ::close(fd);
            delete arg;
        }
    }
}

void TransListener::connectionBody(void *a) {
    ConnArg *arg = static_cast<ConnArg *>(a);
    TransListener *self = arg->self;
    int fd = arg->fd;
    delete arg;
    FileDesc sock(fd);
    self->serveConnection(sock);
    // The descriptor leaves the set before it is closed: stop() shuts down what is in the set, and
    // a number closed first could already belong to another connection.
    std::lock_guard<std::mutex> g(self->m_);
    self->conns_.erase(fd);
    sock.close();
    self->cv_.notify_all();
}

void TransListener::serveConnection(FileDesc &sock) {
    int fd = sock.fd();
    sock.setTimeout(NetRecordStream::timeout_interval);
    TransStream s(&sock, NetRecordStream::DEFAULT_BUFFER, NetRecordStream::DEFAULT_BUFFER,
                  NetRecordStream::timeout_interval);
    AuthPeer::Transport t = kind_ == UNIX_STREAM ? AuthPeer::TRANSPORT_UNIX : AuthPeer::TRANSPORT_INET;
    ZvMachine *m = AuthPeer::serverAccept(s, t, fd);
    if (!m) return;  // refused and logged
    string peer = string::format("%s on %s", s.userName().c_str(), m->name().c_str());
    for (;;) {
        if (info_->state.load() != STATE_RUNNING) break;
        s.clearFailed();
        s.recordOpened();
        unsigned int word = 0;
        int version = -1;
        if (!TransStream::readHeader(s, word, version)) {
            if (s.timedOut())
                dprintfx(D_ALWAYS, 0, "Connection from %s closed: no transaction within %d seconds\n", peer.c_str(),
                         s.timeout());
            else
                dprintfx(D_ALWAYS, 0, "Connection from %s closed: no valid transaction record\n", peer.c_str());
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
        if (!dispatch(s, m, peer)) break;
        if (s.recordOpen()) {
            // Refused before it read its request: the peer waits for an answer that will not
            // come, so the connection ends here.
            dprintfx(D_FULLDEBUG, 0, "Connection from %s closed after transaction %d was not run\n", peer.c_str(),
                     static_cast<int>(word & 0xffffff));
            break;
        }
    }
}

bool TransListener::dispatch(TransStream &s, Machine *m, const string &peer) {
    int number = static_cast<int>(s.routeFlag() & 0xffffff);
    CommandTable::Driver d = table_.driver(number);
    if (!d) {
        dprintfx(D_ALWAYS, 0, "Transaction %d from %s refused: no such transaction here\n", number, peer.c_str());
        return false;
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
        if (!readable(fd)) continue;
        if (kind_ == UNIX_DGRAM) {
            uid_t uid;
            gid_t gid;
            pid_t pid;
            bool known;
            int n = PeerCred::recvDgram(fd, buf.data(), MAX_DGRAM, uid, gid, pid, known);
            if (n < 0) continue;
            string peer = known ? string::format("local process %d", static_cast<int>(pid)) : string("local socket");
            serveDatagram(buf.data(), n, peer, known, uid, gid);
        } else {
            struct sockaddr_storage ss {};
            socklen_t len = sizeof ss;
            ssize_t n = recvfrom(fd, buf.data(), MAX_DGRAM, 0, reinterpret_cast<struct sockaddr *>(&ss), &len);
            if (n < 0) continue;
            serveDatagram(buf.data(), static_cast<int>(n), AuthPeer::addressText(reinterpret_cast<struct sockaddr *>(&ss), len),
                          false, 0, 0);
        }
    }
}

void TransListener::serveDatagram(const char *buf, int len, const string &peer_addr, bool kernel_ids,
                                  unsigned int uid, unsigned int gid) {
    TransStream s(buf, static_cast<unsigned int>(len));
    AuthPeer::Transport t = kind_ == UNIX_DGRAM ? AuthPeer::TRANSPORT_UNIX : AuthPeer::TRANSPORT_INET;
    ZvMachine *m = AuthPeer::readOpening(s, t, peer_addr, kernel_ids, uid, gid);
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
    // Wake the connections' threads out of their reads.
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    while (thread_running_ || !conns_.empty()) cv_.wait(lk);
    lk.unlock();
    info_->close();
    if (!path_.empty()) {
        struct stat st;
        if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path_.c_str());
    }
}

int TransListener::activeConnections() {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(conns_.size());
}
