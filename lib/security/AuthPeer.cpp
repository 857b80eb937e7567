#include "security/AuthPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/HostsFile.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "security/AuthSettings.h"
#include "security/MungeCredential.h"
#include "security/PeerCred.h"
#include "security/Sha256.h"
#include "security/UserNames.h"
#include "stream/FileDesc.h"
#include "stream/ZvStream.h"
#include "thread/Semaphore.h"

namespace {
enum { MODE_NONE = 0, MODE_MUNGE = 1, MODE_KERNEL = 2 };
const char *const CONNECTION = "zelvane-connection";
const char *const DATAGRAM = "zelvane-datagram";
const int NONCE_BYTES = 16;
const int MAX_NONCE_TEXT = 64;

bool is_loopback(const string &a) { return a.startsWith("127.") || a == "::1"; }

// A fresh random nonce as hex; empty when the kernel has no randomness to give.
string fresh_nonce() {
    unsigned char b[NONCE_BYTES];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t r = getrandom(b + got, sizeof b - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return string();
        }
        got += static_cast<size_t>(r);
    }
    string out;
    for (unsigned char c : b) out += string::format("%02x", c);
    return out;
}

// The three words of a payload: kind, destination, nonce or digest.
void split_payload(const string &p, string &kind, string &dest, string &tag) {
    int a = p.find(' ');
    int b = a < 0 ? -1 : p.find(' ', a + 1);
    kind = a < 0 ? p : p.substr(0, a);
    dest = a < 0 ? string() : (b < 0 ? p.substr(a + 1) : p.substr(a + 1, b - a - 1));
    tag = b < 0 ? string() : p.substr(b + 1);
}

// Why a credential's payload is not the one this receiver expects.
string mismatch(const string &got, const string &want) {
    string gk, gd, gt, wk, wd, wt;
    split_payload(got, gk, gd, gt);
    split_payload(want, wk, wd, wt);
    if (gk != wk)
        return string::format("the credential was not made for a %s",
                              wk == DATAGRAM ? "datagram" : "connection");
    if (gd != wd) return string::format("the credential was made for %s, not %s", gd.c_str(), wd.c_str());
    if (wk == DATAGRAM) {
        // digest, sender, stamp
        int ga = gt.find(' '), wa = wt.find(' ');
        string gs = ga < 0 ? string() : gt.substr(ga + 1), ws = wa < 0 ? string() : wt.substr(wa + 1);
        int gb = gs.rfind(' '), wb = ws.rfind(' ');
        if (gb >= 0) gs = gs.substr(0, gb);
        if (wb >= 0) ws = ws.substr(0, wb);
        if ((ga < 0 ? gt : gt.substr(0, ga)) != (wa < 0 ? wt : wt.substr(0, wa)))
            return string("the credential was made for another body");
        return string::format("the credential was made for a datagram from %s",
                              gs.empty() ? "nowhere" : gs.c_str());
    }
    return string("the credential was made for another connection");
}

// The next stamp of this process: its clock in microseconds, and never one given before.
long long realtime_us() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// When this process started to take datagrams. A stamp from before it was made for an earlier
// life of this receiver: neither the stamps kept below nor the credential service's memory of
// used credentials (which a restart of the service also empties) may be all that stands in the way.
std::atomic<long long> started_us{realtime_us()};

long long next_stamp() {
    static std::atomic<long long> last{0};
    long long now = realtime_us();
    long long prev = last.load();
    long long want;
    do {
        want = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, want));
    return want;
}

// The last stamp taken from each datagram sender, kept while the receiver runs.
std::mutex stamps_m;
std::map<std::string, long long> stamps;
const size_t MAX_SENDERS = 65536;

// Whether stamp is newer than the last one taken from source; it becomes the last one then.
bool fresh_stamp(const string &source, long long stamp) {
    std::lock_guard<std::mutex> g(stamps_m);
    auto it = stamps.find(source.c_str());
    if (it != stamps.end() && stamp <= it->second) return false;
    if (it == stamps.end() && stamps.size() >= MAX_SENDERS) {
        // The oldest sender is forgotten: its credentials have long expired.
        auto oldest = stamps.begin();
        for (auto i = stamps.begin(); i != stamps.end(); ++i)
            if (i->second < oldest->second) oldest = i;
        stamps.erase(oldest);
    }
    stamps[source.c_str()] = stamp;
    return true;
}
}  // namespace

void AuthPeer::forgetDatagramSenders() {
    std::lock_guard<std::mutex> g(stamps_m);
    stamps.clear();
    started_us = realtime_us();
}

string AuthPeer::payloadFor(const Use &u) {
    if (u.datagram)
        return string(DATAGRAM) + " " + u.dest + " " + Sha256::hex(u.body, u.body_len) + " " + u.source +
               " " + string::format("%lld", u.stamp);
    return string(CONNECTION) + " " + u.dest + " " + u.nonce;
}

bool AuthPeer::writeOpening(ZvStream &s, Transport t, const Use &u, string &err) {
    s.encode();
    int magic = MAGIC;
    int mode = MODE_NONE;
    string cred;
    if (t == TRANSPORT_UNIX) {
        mode = MODE_KERNEL;
    } else if (AuthSettings::enabled()) {
        if (!MungeCredential::encode(AuthSettings::mungeSocket(), payloadFor(u), cred, err)) return false;
        mode = MODE_MUNGE;
    }
    int uid = static_cast<int>(geteuid());
    int gid = static_cast<int>(getegid());
    if (!(s.route(magic) && s.route(mode) && s.route(cred) && s.route(uid) && s.route(gid))) {
        err = "cannot write the connection's opening";
        return false;
    }
    return true;
}

bool AuthPeer::readNonce(ZvStream &s, string &nonce, string &err) {
    // A fresh reader starts with a skip, which positions it on the first record.
    s.decode();
    s.skiprecord();
    int magic = 0;
    if (!(s.route(magic) && magic == NONCE_MAGIC && s.route(nonce)) || nonce.empty() ||
        nonce.length() > MAX_NONCE_TEXT) {
        err = "the receiver sent no valid nonce";
        return false;
    }
    return true;
}

bool AuthPeer::clientOpen(ZvStream &s, Transport t, string &err) {
    Use u;
    if (!readNonce(s, u.nonce, err)) return false;
    if (t == TRANSPORT_INET) {
        u.dest = s.socket() ? endpointText(s.socket()->fd(), false) : string();
        if (u.dest.empty()) {
            err = "the connection has no peer address";
            return false;
        }
    }
    if (!writeOpening(s, t, u, err)) return false;
    if (!s.endofrecord(true)) {
        err = "cannot send the connection's opening";
        return false;
    }
    // Past the nonce record: the reader is armed for the first answer.
    s.decode();
    s.skiprecord();
    return true;
}

bool AuthPeer::sealDatagram(int fd, Transport t, const char *body, size_t len, std::vector<char> &out,
                            string &err) {
    Use u;
    u.datagram = true;
    u.body = body;
    u.body_len = len;
    if (t == TRANSPORT_INET) {
        u.dest = endpointText(fd, false);
        u.source = endpointText(fd, true);
        if (u.dest.empty() || u.source.empty()) {
            err = "the datagram socket has no peer address";
            return false;
        }
        u.stamp = next_stamp();
    }
    ZvStream mem(NetRecordStream::growable);
    if (!writeOpening(mem, t, u, err)) return false;
    out.assign(mem.bufferData(), mem.bufferData() + mem.bufferSize());
    out.insert(out.end(), body, body + len);
    return true;
}

ZvMachine *AuthPeer::readOpening(ZvStream &s, Transport t, const string &peer_addr, bool kernel_ids,
                                 uid_t kuid, gid_t kgid, const Use &use) {
    const char *what = use.datagram ? "Datagram" : "Connection";
    s.decode();
    int magic = 0, mode = -1, cuid = -1, cgid = -1;
    string cred;
    if (!(s.route(magic) && magic == MAGIC && s.route(mode) && s.route(cred) && s.route(cuid) &&
          s.route(cgid))) {
        dprintfx(use.log, 0, "%s from %s refused: no valid opening record\n", what, peer_addr.c_str());
        return nullptr;
    }
    uid_t uid;
    gid_t gid;
    ZvMachine *m = nullptr;
    if (t == TRANSPORT_UNIX) {
        if (!kernel_ids) {
            dprintfx(use.log, 0, "%s on %s refused: the sender's identity is unknown\n", what,
                     peer_addr.c_str());
            return nullptr;
        }
        uid = kuid;
        gid = kgid;
        m = localMachine();
    } else {
        if (AuthSettings::enabled()) {
            string err, payload;
            if (mode != MODE_MUNGE) {
                dprintfx(use.log, 0, "%s from %s refused: no credential\n", what, peer_addr.c_str());
                return nullptr;
            }
            if (!MungeCredential::decode(AuthSettings::mungeSocket(), cred, uid, gid, payload, err)) {
                dprintfx(use.log, 0, "%s from %s refused: invalid credential (%s)\n", what, peer_addr.c_str(),
                         err.c_str());
                return nullptr;
            }
            Use want = use;
            if (use.datagram) {
                // The body is what follows the opening in the datagram.
                unsigned int pos = xdr_getpos(s.xdr());
                unsigned int size = s.bufferSize();
                want.body = s.bufferData() + (pos <= size ? pos : size);
                want.body_len = pos <= size ? size - pos : 0;
            }
            if (use.datagram) {
                // The stamp is the sender's: taken from the credential, then checked against the
                // last one this sender gave.
                int sp = payload.rfind(' ');
                want.stamp = sp > 0 ? atoll(payload.substr(sp + 1).c_str()) : 0;
            }
            string expected = payloadFor(want);
            if (payload != expected) {
                dprintfx(use.log, 0, "%s from %s refused: %s\n", what, peer_addr.c_str(),
                         mismatch(payload, expected).c_str());
                return nullptr;
            }
            if (use.datagram && want.stamp < started_us.load()) {
                dprintfx(use.log, 0, "%s from %s refused: made before this receiver started\n", what,
                         want.source.c_str());
                return nullptr;
            }
            if (use.datagram && !fresh_stamp(want.source, want.stamp)) {
                dprintfx(use.log, 0,
                         "%s from %s refused: a replay (its stamp is not newer than the last one)\n", what,
                         want.source.c_str());
                return nullptr;
            }
        } else {
            // Authentication is off (tests only): the sender's word is taken.
            uid = static_cast<uid_t>(cuid);
            gid = static_cast<gid_t>(cgid);
        }
        // A datagram comes from a daemon, which sends from its machine's own address: a loopback
        // address no configured machine has is no machine.
        m = use.datagram ? configuredMachineForAddress(peer_addr) : machineForAddress(peer_addr);
        if (!m) {
            dprintfx(use.log, 0, "%s from %s refused: not a machine of the cluster\n", what,
                     peer_addr.c_str());
            return nullptr;
        }
    }
    setIdentity(s, uid, gid, m ? m->name() : string());
    return m;
}

void AuthPeer::sendNonce(ZvStream &s, Transport t, int fd, unsigned long long log, Pending &p) {
    p.use.log = log;
    if (t == TRANSPORT_UNIX) {
        pid_t pid;
        p.kernel = PeerCred::ofStream(fd, p.kuid, p.kgid, pid);
        p.addr =
            p.kernel ? string::format("local process %d", static_cast<int>(pid)) : string("local socket");
    } else {
        struct sockaddr_storage ss {};
        socklen_t len = sizeof ss;
        if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) == 0)
            p.addr = addressText(reinterpret_cast<struct sockaddr *>(&ss), len);
        else
            p.addr = "unknown address";
        p.use.dest = endpointText(fd, true);
    }
    // The nonce goes first: the connector's credential must name it, so no credential made
    // before this connection opened is good on it.
    p.use.nonce = fresh_nonce();
    s.encode();
    int magic = NONCE_MAGIC;
    p.sent = !p.use.nonce.empty() && s.route(magic) && s.route(p.use.nonce) && s.endofrecord(true);
    if (!p.sent) dprintfx(log, 0, "Connection from %s refused: cannot send the nonce\n", p.addr.c_str());
}

ZvMachine *AuthPeer::readOpening(ZvStream &s, Transport t, const Pending &p) {
    if (!p.sent) return nullptr;
    // A fresh reader starts with a skip, which positions it on the first record.
    s.decode();
    s.skiprecord();
    ZvMachine *m = readOpening(s, t, p.addr, p.kernel, p.kuid, p.kgid, p.use);
    if (m && !s.skiprecord()) {
        dprintfx(p.use.log, 0, "Connection from %s refused: short opening record\n", p.addr.c_str());
        return nullptr;
    }
    return m;
}

ZvMachine *AuthPeer::serverAccept(ZvStream &s, Transport t, int fd, unsigned long long log) {
    Pending p;
    sendNonce(s, t, fd, log, p);
    return readOpening(s, t, p);
}

bool AuthPeer::enableDestAddress(int fd) {
    int on = 1;
    return setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
}

int AuthPeer::recvDatagram(int fd, char *buf, int n, string &peer, string &dest) {
    string source;
    return recvDatagram(fd, buf, n, peer, dest, source);
}

int AuthPeer::recvDatagram(int fd, char *buf, int n, string &peer, string &dest, string &source) {
    struct sockaddr_storage from {};
    struct iovec iov {
        buf, static_cast<size_t>(n)
    };
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct in_pktinfo))];
    struct msghdr msg {};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t r = recvmsg(fd, &msg, 0);
    if (r < 0) return -1;
    peer = addressText(reinterpret_cast<struct sockaddr *>(&from), msg.msg_namelen);
    {
        int sport = from.ss_family == AF_INET
                        ? ntohs(reinterpret_cast<struct sockaddr_in *>(&from)->sin_port)
                        : ntohs(reinterpret_cast<struct sockaddr_in6 *>(&from)->sin6_port);
        source = peer + string::format(":%d", sport);
    }
    struct sockaddr_storage self {};
    socklen_t slen = sizeof self;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&self), &slen) != 0) {
        dest.clear();
        return static_cast<int>(r);
    }
    // A socket bound to every address learns from the kernel which one the datagram was sent to.
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO && self.ss_family == AF_INET) {
            struct in_pktinfo pi;
            memcpy(&pi, CMSG_DATA(c), sizeof pi);
            reinterpret_cast<struct sockaddr_in *>(&self)->sin_addr = pi.ipi_addr;
        }
    }
    int port = self.ss_family == AF_INET ? ntohs(reinterpret_cast<struct sockaddr_in *>(&self)->sin_port)
                                         : ntohs(reinterpret_cast<struct sockaddr_in6 *>(&self)->sin6_port);
    dest = addressText(reinterpret_cast<struct sockaddr *>(&self), slen) + string::format(":%d", port);
    return static_cast<int>(r);
}

string AuthPeer::endpointText(int fd, bool local) {
    struct sockaddr_storage ss {};
    socklen_t len = sizeof ss;
    int r = local ? getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &len)
                  : getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len);
    if (r != 0) return string();
    int port;
    if (ss.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<struct sockaddr_in *>(&ss)->sin_port);
    else if (ss.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_port);
    else
        return string();
    return addressText(reinterpret_cast<struct sockaddr *>(&ss), len) + string::format(":%d", port);
}

ZvMachine *AuthPeer::localMachine() {
    string host = ZvConfig::localHostName();
    ZvMachine *m = Machine::find_machine(host.c_str());
    if (!m) m = Machine::get_machine(host.c_str());
    return m;
}

namespace {
// The configured machine that has the address; null when none has it. The names the hosts file
// knows are tried first, so that a machine it names is never held up by the name service. Each
// other name costs a name-service lookup only once in a while: a peer at an address no machine
// has may come again and again, and every lookup of a name the service lacks can take many seconds.
ZvMachine *configured_machine_with(const string &addr) {
    const SimpleVector<string> *names =
        ZvConfig::this_cluster ? &ZvConfig::this_cluster->machine_list : nullptr;
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; names && i < names->size(); i++) {
            const char *name = (*names)[i].c_str();
            string official;
            Vector<string> addrs;
            bool in_file = HostsFile::resolveInFile(name, official, addrs);
            if (pass == 0 ? !in_file : in_file || !HostsFile::resolveRemembered(name, official, addrs))
                continue;
            if (!addrs.find(addr)) continue;
            ZvMachine *found = Machine::get_machine(name);
            if (found && !found->hasAddress(addr)) Machine::add_address(found, addr.c_str());
            return found;
        }
    }
    return nullptr;
}
}  // namespace

ZvMachine *AuthPeer::machineForAddress(const string &addr) {
    if (addr.empty()) return nullptr;
    ZvMachine *m = Machine::find_machine_by_address(addr.c_str());
    if (m) return m;
    // A configured machine the registry has not met yet. Several machines may share this host on
    // loopback addresses, so a loopback peer is this machine only when no configured one has it.
    m = configured_machine_with(addr);
    if (m) return m;
    if (is_loopback(addr)) return localMachine();
    return nullptr;
}

ZvMachine *AuthPeer::configuredMachineForAddress(const string &addr) {
    if (addr.empty()) return nullptr;
    ZvMachine *m = Machine::find_machine_by_address(addr.c_str());
    if (m && m->hasAddress(addr)) return m;
    // The configured machines are walked once: a datagram thread serves one datagram at a time,
    // and every name the hosts file lacks is a name-service lookup that holds up the next.
    m = configured_machine_with(addr);
    if (m || !is_loopback(addr)) return m;
    // The loopback fallback names this host; only an address it has counts.
    m = localMachine();
    return m && m->hasAddress(addr) ? m : nullptr;
}

string AuthPeer::addressText(const struct sockaddr *a, socklen_t len) {
    char buf[INET6_ADDRSTRLEN + 1] = {0};
    if (a->sa_family == AF_INET && len >= sizeof(struct sockaddr_in)) {
        const struct sockaddr_in *in = reinterpret_cast<const struct sockaddr_in *>(a);
        inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    } else if (a->sa_family == AF_INET6 && len >= sizeof(struct sockaddr_in6)) {
        const struct sockaddr_in6 *in6 = reinterpret_cast<const struct sockaddr_in6 *>(a);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            struct in_addr v4;
            memcpy(&v4, &in6->sin6_addr.s6_addr[12], 4);
            inet_ntop(AF_INET, &v4, buf, sizeof buf);
        } else {
            inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
        }
    } else {
        return string("unknown address");
    }
    return string(buf);
}

void AuthPeer::setIdentity(ZvStream &s, uid_t uid, gid_t gid, const string &machine) {
    string name;
    std::string found;
    if (UserNames::system().name(uid, found))
        name = found.c_str();
    else
        name = string::format("%d", static_cast<int>(uid));
    s.setUserName(name);
    s.setPeerIds(static_cast<int>(uid), static_cast<int>(gid));
    s.setPeerMachine(machine);
    bool admin = false;
    if (ZvConfig::this_cluster) {
        const SimpleVector<string> &admins = ZvConfig::this_cluster->admin_list;
        for (int i = 0; i < admins.size() && !admin; i++) admin = admins[i] == name;
    }
    s.setAdministrator(admin);
    s.setAuthenticated(true);
}
