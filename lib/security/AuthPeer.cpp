#include "security/AuthPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "security/AuthSettings.h"
#include "security/MungeCredential.h"
#include "security/PeerCred.h"
#include "stream/ZvStream.h"
#include "thread/Semaphore.h"

namespace {
enum { MODE_NONE = 0, MODE_MUNGE = 1, MODE_KERNEL = 2 };
const char *const PAYLOAD = "zelvane-connection";

bool is_loopback(const string &a) { return a.startsWith("127.") || a == "::1"; }
}  // namespace

bool AuthPeer::writeOpening(ZvStream &s, Transport t, string &err) {
    s.encode();
    int magic = MAGIC;
    int mode = MODE_NONE;
    string cred;
    if (t == TRANSPORT_UNIX) {
        mode = MODE_KERNEL;
    } else if (AuthSettings::enabled()) {
        if (!MungeCredential::encode(AuthSettings::mungeSocket(), PAYLOAD, cred, err)) return false;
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

bool AuthPeer::clientOpen(ZvStream &s, Transport t, string &err) {
    if (!writeOpening(s, t, err)) return false;
    if (!s.endofrecord(true)) {
        err = "cannot send the connection's opening";
        return false;
    }
    // Arms the record layer for the first answer (a fresh reader must start with a skip).
    s.decode();
    s.skiprecord();
    return true;
}

ZvMachine *AuthPeer::readOpening(ZvStream &s, Transport t, const string &peer_addr, bool kernel_ids, uid_t kuid,
                                 gid_t kgid) {
    s.decode();
    int magic = 0, mode = -1, cuid = -1, cgid = -1;
    string cred;
    if (!(s.route(magic) && magic == MAGIC && s.route(mode) && s.route(cred) && s.route(cuid) && s.route(cgid))) {
        dprintfx(D_ALWAYS, 0, "Connection from %s refused: no valid opening record\n", peer_addr.c_str());
        return nullptr;
    }
    uid_t uid;
    gid_t gid;
    ZvMachine *m = nullptr;
    if (t == TRANSPORT_UNIX) {
        if (!kernel_ids) {
            dprintfx(D_ALWAYS, 0, "Connection on %s refused: the sender's identity is unknown\n", peer_addr.c_str());
            return nullptr;
        }
        uid = kuid;
        gid = kgid;
        m = localMachine();
    } else {
        if (AuthSettings::enabled()) {
            string err, payload;
            if (mode != MODE_MUNGE) {
                dprintfx(D_ALWAYS, 0, "Connection from %s refused: no credential\n", peer_addr.c_str());
                return nullptr;
            }
            if (!MungeCredential::decode(AuthSettings::mungeSocket(), cred, uid, gid, payload, err)) {
                dprintfx(D_ALWAYS, 0, "Connection from %s refused: invalid credential (%s)\n", peer_addr.c_str(),
                         err.c_str());
                return nullptr;
            }
            if (payload != PAYLOAD) {
                dprintfx(D_ALWAYS, 0, "Connection from %s refused: the credential was not made for a connection\n",
                         peer_addr.c_str());
                return nullptr;
            }
        } else {
            // Authentication is off (measurements only): the sender's word is taken.
            uid = static_cast<uid_t>(cuid);
            gid = static_cast<gid_t>(cgid);
        }
        m = machineForAddress(peer_addr);
        if (!m) {
            dprintfx(D_ALWAYS, 0, "Connection from %s refused: not a machine of the cluster\n", peer_addr.c_str());
            return nullptr;
        }
    }
    setIdentity(s, uid, gid, m ? m->name() : string());
    return m;
}

ZvMachine *AuthPeer::serverAccept(ZvStream &s, Transport t, int fd) {
    string addr;
    bool kernel = false;
    uid_t kuid = static_cast<uid_t>(-1);
    gid_t kgid = static_cast<gid_t>(-1);
    if (t == TRANSPORT_UNIX) {
        pid_t pid;
        kernel = PeerCred::ofStream(fd, kuid, kgid, pid);
        addr = kernel ? string::format("local process %d", static_cast<int>(pid)) : string("local socket");
    } else {
        struct sockaddr_storage ss {};
        socklen_t len = sizeof ss;
        if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) == 0)
            addr = addressText(reinterpret_cast<struct sockaddr *>(&ss), len);
        else
            addr = "unknown address";
    }
    // A fresh reader starts with a skip, which positions it on the first record.
    s.decode();
    s.skiprecord();
    ZvMachine *m = readOpening(s, t, addr, kernel, kuid, kgid);
    if (m && !s.skiprecord()) {
        dprintfx(D_ALWAYS, 0, "Connection from %s refused: short opening record\n", addr.c_str());
        return nullptr;
    }
    return m;
}

ZvMachine *AuthPeer::localMachine() {
    string host = ZvConfig::localHostName();
    ZvMachine *m = Machine::find_machine(host.c_str());
    if (!m) m = Machine::get_machine(host.c_str());
    return m;
}

ZvMachine *AuthPeer::machineForAddress(const string &addr) {
    if (addr.empty()) return nullptr;
    ZvMachine *m = Machine::find_machine_by_address(addr.c_str());
    if (m) return m;
    if (is_loopback(addr)) return localMachine();
    // A configured machine the registry has not met yet.
    if (!ZvConfig::this_cluster) return nullptr;
    const SimpleVector<string> &names = ZvConfig::this_cluster->machine_list;
    for (int i = 0; i < names.size(); i++) {
        string official;
        Vector<string> addrs;
        if (!Machine::get_host_entry(names[i].c_str(), official, addrs)) continue;
        for (int j = 0; j < addrs.size(); j++) {
            if (addrs[j] == addr) {
                ZvMachine *found = Machine::get_machine(names[i].c_str());
                if (found && !found->hasAddress(addr)) Machine::add_address(found, addr.c_str());
                return found;
            }
        }
    }
    return nullptr;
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
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(4096);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res)
        name = res->pw_name;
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
