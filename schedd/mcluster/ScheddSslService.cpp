/*
 * Turns TLS work between clusters on or off for this daemon and keeps the queues that carry it.
 * start() checks that the host is a gateway, loads the keys and opens the secure listener, and
 * sets enabled_ only when both steps succeeded; until then queueTo() refuses its orders. A
 * connection coming in is matched by peerMachine() against the hosts in the other cluster's
 * record, while orders going out share one queue per cluster, host and port. m_ guards the keys,
 * the port, the flags and the queue map, and a failed start is tried again through readKeys().
 */
#include "ScheddSslService.h"

#include <strings.h>

#include <cstdlib>

#include "JmDaemon.h"
#include "config/ConfigHold.h"
#include "config/HostsFile.h"
#include "config/MClusterPeers.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "fwork/CommandTable.h"
#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/TransListener.h"
#include "log/dprintf.h"
#include "mail/AdminMail.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "security/SslSecurity.h"

namespace {

// The local cluster record with a reference, or null.
ZvMCluster *local_record() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c ? c->getMCluster() : nullptr;
}

// Whether one of the addresses of host is address.
bool host_has_address(const string &host, const std::string &address) {
    string official;
    Vector<string> addrs;
    if (!HostsFile::resolve(host.c_str(), official, addrs)) return false;
    // The addresses are compared as text, so both sides must be written in the same form to match.
    for (int k = 0; k < addrs.size(); k++)
        if (address == addrs[k].c_str()) return true;
    return false;
}

// A list entry's host part ("host(cluster)" names a host for one cluster).
string entry_host(const string &e) {
    // For "gw1(east)" the parenthesis is at index 3, which leaves "gw1"; an entry without one
    // gives a negative index and comes back whole.
    int open = e.find('(');
    return open < 0 ? e : e.substr(0, open);
}

}  // namespace

ScheddSslService &ScheddSslService::the() {
    // Made on first use and never deleted, so it outlives the destruction of static objects at
    // exit; stop() does the orderly ending.
    static ScheddSslService *s = new ScheddSslService();
    return *s;
}

ScheddSslService::ScheddSslService() {}

bool ScheddSslService::enabled() const {
    std::lock_guard<std::mutex> g(m_);
    return enabled_;
}

// False also when nothing was tried, as on a machine that is no gateway; there enabled() is false
// too, so the two flags together tell "off" from "broken".
bool ScheddSslService::failed() const {
    std::lock_guard<std::mutex> g(m_);
    return failed_;
}

int ScheddSslService::securePort() const {
    std::lock_guard<std::mutex> g(m_);
    return port_;
}

// The pointer is borrowed: sec_ keeps the ownership, and a later successful setUp() puts another
// object in its place.
SslSecurity *ScheddSslService::security() const {
    std::lock_guard<std::mutex> g(m_);
    return sec_.get();
}

void ScheddSslService::sendSslFailureMail(const string &why) {
    dprintfx(D_MUSTER, 0, "Reporting SSL initialization failure to administrators.\n");
    JmDaemon *d = JmDaemon::theJmDaemon;
    string subject, text, line;
    dprintfToBuf(subject, D_NLS, 20, 32, "Zelvane Problem\n");
    text = string::format("Unable to initialize the SSL security environment on %s.\n",
                          d ? d->hostName().c_str() : "this machine");
    text += "Multi-cluster processing will be disabled on the machine.\n\n";
    // Why, then the log that led up to it; a reconfiguration that finds usable keys turns the
    // work on again.
    text += string::format("Reason: %s\n\n", why.c_str());
    // The configured count replaces 20 only when it is positive. The hold covers just these reads
    // and ends before the log is read and the mail is sent, so neither keeps the configuration
    // held.
    int lines = 20;
    string log;
    {
        ConfigHold hold;
        if (ZvConfig::this_cluster && ZvConfig::this_cluster->obituary_lines > 0)
            lines = ZvConfig::this_cluster->obituary_lines;
        if (d) log = d->form_logfilename();
    }
    if (!log.empty()) text += AdminMail::logTail(log, lines);
    if (AdminMail::send(subject, text) != 0)
        dprintfx(D_ALWAYS, 0,
                 "SSL: the mail to the administrators about the failed set-up could not be sent.\n");
}

// Runs with m_ held by start(). Each failed check fills why, which ends up in both the log and the
// mail. sec_ and port_ are assigned only after the last check, so a failed run leaves them as they
// were.
int ScheddSslService::setUp(std::string &why) {
    ZvMCluster *mine = local_record();
    if (!mine) {
        why = "this cluster has no local cluster record";
        return -1;
    }
    int secure = mine->secure_sockets;
    int port = mine->secure_schedd_port;
    std::string suites = mine->ssl_cipher_list.c_str();
    bool library_path = !mine->ssl_library_path.empty();
    // The settings needed were copied out above, so the reference goes back once here, ahead of
    // all the returns that follow.
    mine->rel_ref(nullptr);
    if (library_path && !library_path_logged_) {
        library_path_logged_ = true;
        dprintfx(D_ALWAYS, 0, "SSL: ssl_library_path is ignored: the system's TLS library is linked in.\n");
    }
    if (!secure) {
        why = "multi-cluster work needs secure_sockets = true in the local cluster stanza";
        return -1;
    }
    if (port <= 0) {
        why = "the local cluster stanza gives no secure_schedd_port";
        return -1;
    }
    char *dir = param("CLUSTER_AUTH_DIR");
    std::string auth = dir ? dir : "";
    // The value is copied into auth first; free() accepts the null of an unset parameter.
    free(dir);
    if (auth.empty()) {
        why = "CLUSTER_AUTH_DIR is not set";
        return -1;
    }
    std::unique_ptr<SslSecurity> sec(new SslSecurity());
    if (sec->initializeSsl(auth, suites, why) != 0) {
        why += " (the keys of CLUSTER_AUTH_DIR " + auth + ", made by zvclusterauth -k)";
        return -1;
    }
    sec_ = std::move(sec);
    port_ = port;
    return 0;
}

ZvMachine *ScheddSslService::peerMachine(const std::string &cluster, const std::string &address,
                                         std::string &why) {
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMCluster *other = c ? c->findMCluster(cluster.c_str()) : nullptr;
    if (!c || !c->multicluster_enabled || !other || other->local) {
        why = "cluster " + cluster + " is not one this cluster is associated with";
        return nullptr;
    }
    // Inbound hosts are tried before outbound ones, and the first entry that resolves to the
    // address decides. With the entries "gw1(east)" and "gw2" and a connection from gw2's address,
    // gw1 does not match and the record of gw2 is returned. The machine is looked up by its listed
    // name, not by the address.
    for (const Vector<string> *l : {&other->inbound_hosts, &other->outbound_hosts})
        for (int k = 0; k < l->size(); k++) {
            string h = entry_host((*l)[k]);
            if (host_has_address(h, address)) return Machine::get_machine(h.c_str());
        }
    why = "host " + address + " is not one cluster " + cluster + " lists";
    return nullptr;
}

// Uses the sec_ and port_ that setUp() stored, so it must run after it. When no local address is
// configured, null is passed as the address to bind.
int ScheddSslService::openListener(std::string &why) {
    TransListener *l = new TransListener(TransListener::TCP_STREAM, CommandTable::theTable());
    l->useTls(sec_.get(), &ScheddSslService::peerMachine);
    std::string bind = HostsFile::localAddress();
    int opened = l->openInet(port_, bind.empty() ? nullptr : bind.c_str());
    if (opened < 0) {
        delete l;
        why = string::format("the secure port %d cannot be opened", port_).c_str();
        return -1;
    }
    if (!JmDaemon::theJmDaemon || JmDaemon::theJmDaemon->serveListener(l) < 0) {
        why = "the secure listener cannot be started";
        return -1;
    }
    listener_ = l;
    return 0;
}

int ScheddSslService::start(const string &host) {
    std::lock_guard<std::mutex> g(m_);
    // Kept before any check, so that readKeys() can repeat a failed start for the same host.
    host_ = host;
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c || !c->multicluster_enabled) return 0;
    if (!amIGatewayMachine(*c, host.c_str())) {
        // Named as a host of the work but not a gateway: the administrator meant it to serve.
        ZvMCluster *mine = local_record();
        if (mine) {
            bool listed = mcpeers::listNames(mine->inbound_hosts, host.c_str(), nullptr) ||
                          mcpeers::listNames(mine->outbound_hosts, host.c_str(), nullptr);
            string name = mine->name;
            mine->rel_ref(nullptr);
            if (listed)
                dprintfx(D_ALWAYS, 0,
                         "SSL: multi-cluster work is off: %s is an inbound or outbound host of cluster %s, "
                         "but its machine stanza lacks gateway = true.\n",
                         host.c_str(), name.c_str());
        }
        return 0;
    }
    std::string why;
    // The order matters: the listener is opened only once the keys are loaded, since it is handed
    // sec_. A failure still returns 0, so that the daemon goes on with its other work.
    if (setUp(why) != 0 || openListener(why) != 0) {
        failed_ = true;
        enabled_ = false;
        dprintfx(D_ALWAYS, 0, "SSL: multi-cluster work is off: %s\n", why.c_str());
        sendSslFailureMail(string(why.c_str()));
        return 0;
    }
    failed_ = false;
    enabled_ = true;
    dprintfx(D_ALWAYS, 0, "SSL: the secure listener serves port %d.\n", port_);
    return 0;
}

void ScheddSslService::readKeys() {
    std::unique_lock<std::mutex> g(m_);
    // A running service reads the keys into the same SslSecurity object, so the pointers held by
    // the listener and the queues stay good. The port is not looked at again here.
    if (enabled_ && sec_) {
        std::string why;
        if (sec_->readKeys(why) != 0)
            dprintfx(D_ALWAYS, 0, "SSL: the keys were not read again (the ones in force stay): %s\n",
                     why.c_str());
        return;
    }
    if (!failed_) return;
    string host = host_;
    // start() locks m_ itself and a std::mutex cannot be locked twice by one thread, so the host
    // is copied and the lock given up first.
    g.unlock();
    start(host);
}

void ScheddSslService::stop() {
    std::map<std::string, MachineQueue *> qs;
    {
        std::lock_guard<std::mutex> g(m_);
        // The map is emptied and enabled_ cleared in one locked step, so queueTo() can neither
        // find an old queue nor make a new one afterwards. The queues are then stopped without m_,
        // so nobody waits on the lock meanwhile.
        qs.swap(queues_);
        enabled_ = false;
    }
    for (auto &q : qs) {
        q.second->stop();
        // Gives up the map's reference; a queueTo() still under way holds one of its own.
        q.second->rel_ref(nullptr);
    }
}

int ScheddSslService::queueTo(const string &cluster, const string &host, OutboundTransAction *t) {
    MachineQueue *q = nullptr;
    int port = 0;
    {
        // The hold ends before m_ is taken. start() takes the two the other way round, m_ first
        // and then the hold inside the failure mail, so nesting them here could deadlock.
        ConfigHold hold;
        ZvCluster *c = ZvConfig::this_cluster;
        ZvMCluster *other = c ? c->findMCluster(cluster.c_str()) : nullptr;
        if (other && !other->local) port = other->secure_schedd_port;
    }
    {
        std::lock_guard<std::mutex> g(m_);
        if (enabled_ && sec_ && port > 0) {
            // For example "east/gw1:6005". As the port is part of the key, a changed port in the
            // cluster record leads to a new queue, and the old one stays in the map until stop().
            std::string key = std::string(cluster.c_str()) + "/" + host.c_str() + ":" + std::to_string(port);
            auto it = queues_.find(key);
            if (it == queues_.end()) {
                MachineQueue *n = new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, host, port);
                n->useTls(sec_.get(), cluster.c_str());
                it = queues_.emplace(key, n).first;
            }
            q = it->second;
            // Taken while m_ is still held: once it is released, stop() may drop the map's
            // reference while enQueue() below is still using the queue.
            q->get_ref(nullptr);
        }
    }
    if (!q) {
        dprintfx(D_ALWAYS, 0, "SSL: %s for %s in cluster %s not sent: %s\n",
                 transaction_name(t->number()).c_str(), host.c_str(), cluster.c_str(),
                 port > 0 ? "multi-cluster work is off here" : "that cluster's secure port is not known");
        t->get_ref(nullptr);  // ends an order no one else holds
        t->rel_ref(nullptr);
        return 0;
    }
    ZvMachine *m = Machine::get_machine(host.c_str());
    int rc = q->enQueue(t, m);
    q->rel_ref(nullptr);
    return rc;
}
