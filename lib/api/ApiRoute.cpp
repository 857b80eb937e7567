/*
 * Works out the destination of a request from the loaded configuration, the ZV_CLUSTER_LIST
 * variable and the Zelva_CM file. The port lookups answer a fixed number when no cluster is
 * configured, so they work before or without a configuration. scheddHosts ties several parts
 * together: it takes the local machine, then asks masters over the network through activeSchedds,
 * then falls back to the configured list. Nothing is cached here, so each call sees the
 * configuration, file and environment as they are then.
 */
#include "ApiRoute.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "ClientExchange.h"
#include "config/HostsFile.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "config/ZvMachineConfig.h"
#include "model/core/Element.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

namespace {
// getMCluster hands over a reference, which is given back once the name is copied. The result is
// empty without a cluster or its multi-cluster record, and callers then cannot recognise any word
// of the list as this cluster.
std::string local_cluster_name() {
    std::string local;
    if (ZvConfig::this_cluster)
        if (ZvMCluster *mc = ZvConfig::this_cluster->getMCluster()) {
            local = mc->name.c_str();
            mc->rel_ref(nullptr);
        }
    return local;
}
}  // namespace

// Checks the words from left to right and stops at the first one refused, so why speaks of that
// word alone. It is left untouched when the answer is 0.
int ApiRoute::clusterCheck(std::string &why, bool remote_ok) {
    const char *list = getenv("ZV_CLUSTER_LIST");
    if (!list) return 0;
    std::string local = local_cluster_name();
    std::istringstream in(list);
    std::string name;
    while (in >> name) {
        if (!local.empty() && name == local) continue;
        ZvCluster *c = ZvConfig::this_cluster;
        // "any" leaves the choice of cluster to the cluster metric, as cluster_list = any does.
        if (remote_ok && strcasecmp(name.c_str(), "any") == 0 && c && c->multicluster_enabled) {
            // The list is read again from its start to count its words, because "any" is accepted
            // only alone: "any" passes, while "any east" has two words and is refused.
            std::istringstream all(list);
            std::string w;
            int words = 0;
            while (all >> w) words++;
            if (words == 1) continue;
            why = "The reserved word \"any\" cannot be given together with other clusters.";
            return -1;
        }
        ZvMCluster *other = c && c->multicluster_enabled ? c->findMCluster(name.c_str()) : nullptr;
        // Accepted only when the cluster is known and its record is not marked local. With
        // multi-cluster work off, other is null and the name is refused below.
        if (remote_ok && other && !other->local) continue;
        if (remote_ok)
            why = "The cluster \"" + name + "\" is not one this cluster is associated with.";
        else
            why = "The cluster \"" + name +
                  "\" cannot be reached from this cluster: requests to other clusters are not available.";
        return -1;
    }
    return 0;
}

// Does no checking: unknown names and repeats are passed on as given, so clusterCheck is the call
// that refuses. When the local name is unknown every word is kept, this cluster's own included.
std::vector<std::string> ApiRoute::remoteClusters() {
    std::vector<std::string> out;
    const char *list = getenv("ZV_CLUSTER_LIST");
    if (!list) return out;
    std::string local = local_cluster_name();
    std::istringstream in(list);
    std::string name;
    while (in >> name)
        if (local.empty() || name != local) out.push_back(name);
    return out;
}

std::string ApiRoute::readCmFile(const std::string &dir) {
    if (dir.empty()) return std::string();
    std::string path = dir + "/Zelva_CM";
    // O_NOFOLLOW makes the open fail when Zelva_CM itself is a symbolic link; that gives an empty
    // name, just as a missing file does.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::string();
    char buf[257];
    ssize_t n = ::read(fd, buf, 256);
    ::close(fd);
    if (n <= 0) return std::string();
    std::string name(buf, static_cast<size_t>(n));
    // Cut at the first NUL before trimming, so that a line end standing just before it is seen as
    // the last character: "cm1", newline, NUL becomes "cm1".
    size_t nul = name.find('\0');
    if (nul != std::string::npos) name.resize(nul);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

std::string ApiRoute::centralManager() {
    ZvMachineConfig *local = ZvConfig::localMachine();
    // The file wins over the configuration and is read at every call, so a change of the serving
    // manager is followed without reloading anything.
    std::string name = local ? readCmFile(local->log_dir.c_str()) : std::string();
    if (name.empty() && ZvConfig::this_cluster && ZvConfig::this_cluster->central_managers.size() > 0)
        name = ZvConfig::this_cluster->central_managers[0].c_str();
    return name;
}

int ApiRoute::negotiatorPort() {
    return ZvConfig::this_cluster ? ZvConfig::this_cluster->negotiator_port : 9614;
}

int ApiRoute::relayBoundSeconds() {
    const int kStoreWait = 20;
    const ZvCluster *c = ZvConfig::this_cluster;
    // A store wait of 60 gives 60 + 20 = 80 seconds in all; one that is zero, negative or not
    // configured gives 20 + 20 = 40.
    int wait = c && c->negotiator_store_wait > 0 ? c->negotiator_store_wait : kStoreWait;
    return wait + kStoreWait;
}

int ApiRoute::scheddPort() {
    return ZvConfig::this_cluster ? ZvConfig::this_cluster->schedd_stream_port : 9605;
}

int ApiRoute::startdPort() {
    return ZvConfig::this_cluster ? ZvConfig::this_cluster->startd_stream_port : 9611;
}

std::string ApiRoute::localHost() {
    ZvMachineConfig *local = ZvConfig::localMachine();
    if (local && !local->name.empty()) return local->name.c_str();
    return ZvConfig::localHostName().c_str();
}

int ApiRoute::masterPort() {
    return ZvConfig::this_cluster ? ZvConfig::this_cluster->master_stream_port : 9616;
}

// On -1 out is empty. A 0 with an empty out is possible too, when the master answered with an
// empty list, so callers test both.
int ApiRoute::activeSchedds(const std::string &host, std::vector<std::string> &out) {
    out.clear();
    if (host.empty()) return -1;
    // 15 is the transaction number, not a time. No deadline or bound is set, so only the connect
    // and read time-outs limit the wait on a silent master.
    ClientExchange x(15, ZV_KIND_MASTER);
    if (x.connect(host, masterPort()) != 0) return -1;
    if (x.sendRequest([](ZvStream &) { return true; }) != 0 || x.beginAnswer() != 0) return -1;
    Element *e = nullptr;
    bool ok = Element::route_decode(*x.stream(), e) && e;
    ArrayElement *a = ok ? dynamic_cast<ArrayElement *>(e) : nullptr;
    if (a && a->element_type() == ZV_STRING_TYPE)
        for (int i = 0; i < a->strings().size(); i++) out.push_back(a->strings()[i].c_str());
    else
        ok = false;
    // The names were copied into out above, so the element can go before the answer is finished.
    if (e) zv_release_element(e);
    // A broken end of record discards the names already collected, so a partial list is not taken
    // for a full one.
    if (x.endAnswer(ok) != 0) {
        out.clear();
        return -1;
    }
    return 0;
}

std::vector<std::string> ApiRoute::scheddHosts() {
    std::vector<std::string> out;
    ZvMachineConfig *local = ZvConfig::localMachine();
    if (local && local->schedd_runs_here) {
        out.push_back(localHost());
        return out;
    }
    // The active public daemons in turn: the local master's list, else that of the central
    // manager's master, which is the one that learns them.
    if (activeSchedds(localHost(), out) == 0 && !out.empty()) return out;
    std::string cm = centralManager();
    // The central manager is skipped when it is this machine, whose master was asked just before.
    if (!cm.empty() && cm != localHost() && activeSchedds(cm, out) == 0 && !out.empty()) return out;
    out.clear();
    if (ZvConfig::this_cluster)
        for (int i = 0; i < ZvConfig::this_cluster->schedd_hosts.size(); i++)
            out.push_back(ZvConfig::this_cluster->schedd_hosts[i].c_str());
    return out;
}

// The machine list is searched first, so the result matches the configuration's spelling and the
// resolver is consulted only for hosts not listed.
std::string ApiRoute::fullHostname(const std::string &host) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return host;
    for (int i = 0; i < c->machine_list.size(); i++)
        if (strcasecmp(c->machine_list[i].c_str(), host.c_str()) == 0) return c->machine_list[i].c_str();
    string official;
    Vector<string> addrs;
    if (HostsFile::resolve(host.c_str(), official, addrs) && !official.empty()) return official.c_str();
    return host;
}
