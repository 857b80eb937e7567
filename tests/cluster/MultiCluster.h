// Two or three clusters side by side for the work between clusters: each a Cluster of its own
// (its loopback block, its munged and its key, its configuration), its machines named by a
// prefix ("a1", "b2"), every hosts file naming every machine, a cluster stanza per cluster in
// every configuration (the own one local), and each cluster's TLS keys: key.pem (0600) and
// cert.pem made by zvclusterauth, the other clusters' certificates under authorized/.
#ifndef ZV_TESTS_CLUSTER_MULTICLUSTER_H
#define ZV_TESTS_CLUSTER_MULTICLUSTER_H

#include <memory>
#include <string>
#include <vector>

#include "Cluster.h"

namespace zvcluster {

struct ClusterSpec {
    std::string name;  // the cluster's name, and its machines' prefix in lower case
    int machines = 2;
    // Indexes of its machines that are gateways: inbound and outbound job queue daemons.
    std::vector<size_t> inbound, outbound;
    // Lines added to this cluster's stanza ("\tkey = value\n"), in every configuration, and in
    // its own configuration alone (after the others: a later key wins).
    std::string stanza, localStanza;
    // Lines added to this cluster's stanza in the other clusters' configurations alone (after the
    // others): what they say of it that it does not say of itself.
    std::string othersStanza = std::string();
    // Whether its gateways' machine stanzas say gateway = true.
    bool gatewayKey = true;
};

class MultiCluster {
public:
    // The clusters named, their machines made (the first of each its central manager); before
    // prepare() each cluster may be shaped further (machine roles, settings).
    explicit MultiCluster(const std::vector<ClusterSpec> &specs) : specs_(specs) {
        for (auto &s : specs_) {
            clusters_.emplace_back(new Cluster());
            Cluster &c = *clusters_.back();
            std::string prefix = s.name;
            for (char &ch : prefix) ch = static_cast<char>(tolower(ch));
            c.namePrefix(prefix);
            c.machines(s.machines);
            std::vector<std::string> addrs;
            for (size_t i = 0; i < c.size(); i++) addrs.push_back(c.machine(i).addr);
            securePorts_.push_back(zvtest::free_port(addrs));
        }
    }
    // Every master of every cluster ends before any cluster is torn down (a cluster's teardown
    // counts every child of the test as its own), the last prepared first.
    ~MultiCluster() {
        for (auto &c : clusters_) c->termMasters();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(zvtest::scaled_seconds(150));
        while (std::chrono::steady_clock::now() < end) {
            bool all = true;
            for (auto &c : clusters_)
                for (size_t i = 0; i < c->size(); i++)
                    if (c->machine(i).master > 0 && !c->masterEnded(i)) all = false;
            if (all) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        while (!clusters_.empty()) clusters_.pop_back();
    }
    MultiCluster(const MultiCluster &) = delete;
    MultiCluster &operator=(const MultiCluster &) = delete;
    Cluster &operator[](size_t i) { return *clusters_[i]; }
    Cluster &cluster(const std::string &name) { return *clusters_[indexOf(name)]; }
    // Before prepare(): the spec of cluster i, to be shaped further.
    ClusterSpec &spec(size_t i) { return specs_[i]; }
    size_t size() const { return clusters_.size(); }
    int securePort(size_t i) const { return securePorts_[i]; }
    // The configuration zvclusterauth made cluster i's keys with.
    std::string authConfig(size_t i) const { return clusters_[i]->dir() + "/authcfg/Zelva_config"; }
    // The cluster's key directory (CLUSTER_AUTH_DIR).
    std::string authDir(size_t i) const { return clusters_[i]->dir() + "/auth"; }
    size_t indexOf(const std::string &name) const {
        for (size_t i = 0; i < specs_.size(); i++)
            if (specs_[i].name == name) return i;
        return 0;
    }

    // Keys, hosts files, stanzas, then each cluster's own preparation.
    bool prepare(std::string *why) {
        for (size_t i = 0; i < size(); i++)
            if (!makeKeys(i, why)) return false;
        for (size_t i = 0; i < size(); i++)
            for (size_t j = 0; j < size(); j++)
                if (i != j && !copyFile(clusters_[j]->dir() + "/auth/cert.pem",
                                        authDir(i) + "/authorized/" + specs_[j].name + ".pem", why))
                    return false;
        for (size_t i = 0; i < size(); i++) {
            Cluster &c = *clusters_[i];
            std::string hosts;
            for (size_t j = 0; j < size(); j++) {
                if (j == i) continue;
                for (size_t k = 0; k < clusters_[j]->size(); k++)
                    hosts += clusters_[j]->machine(k).addr + " " + clusters_[j]->machine(k).name + "\n";
            }
            c.addHosts(hosts);
            c.set("CLUSTER_AUTH_DIR = " + authDir(i));
            if (specs_[i].gatewayKey)
                for (size_t g : gateways(i)) c.machine(g).stanza += "\tgateway = true\n";
            for (size_t j = 0; j < size(); j++) c.addStanza(stanzaOf(j, j == i));
        }
        for (auto &c : clusters_)
            if (!c->prepare(why)) return false;
        return true;
    }
    void startAll() {
        for (auto &c : clusters_) c->startAll();
    }
    bool allUp() {
        for (auto &c : clusters_)
            if (!c->allUp()) return false;
        return true;
    }
    bool stopAll() {
        bool ok = true;
        for (auto &c : clusters_) ok = c->stopAll() && ok;
        return ok;
    }

    // The stanza of cluster j as every configuration holds it (local in its own).
    std::string stanzaOf(size_t j, bool local) const {
        const ClusterSpec &s = specs_[j];
        std::string in, out;
        for (size_t k : s.inbound) in += clusters_[j]->machine(k).name + " ";
        for (size_t k : s.outbound) out += clusters_[j]->machine(k).name + " ";
        return s.name + ": type = cluster\n" + (local ? "\tlocal = true\n" : "") + "\tinbound_hosts = " + in +
               "\n\toutbound_hosts = " + out +
               "\n\tsecure_sockets = true\n\tsecure_schedd_port = " + std::to_string(securePorts_[j]) + "\n" +
               s.stanza + (local ? s.localStanza : s.othersStanza);
    }

private:
    std::vector<size_t> gateways(size_t i) const {
        std::vector<size_t> g = specs_[i].inbound;
        for (size_t k : specs_[i].outbound)
            if (std::find(g.begin(), g.end(), k) == g.end()) g.push_back(k);
        return g;
    }
    // The cluster's key material as an administrator makes it: zvclusterauth -k, run as root
    // with a configuration of its own that names the cluster and CLUSTER_AUTH_DIR.
    bool makeKeys(size_t i, std::string *why) {
        std::string cfg = authConfig(i);
        fs::create_directories(clusters_[i]->dir() + "/authcfg");
        std::ofstream(clusters_[i]->dir() + "/authcfg/admin")
            << specs_[i].name << ": type = cluster\n\tlocal = true\n";
        std::ofstream(cfg) << "ADMIN_FILE = " << clusters_[i]->dir()
                           << "/authcfg/admin\nCLUSTER_AUTH_DIR = " << authDir(i) << "\n";
        int code = -1;
        std::string out = runProgram({binDir() + "/zvclusterauth", "-k"},
                                     {"ZELVA_CONFIG=" + cfg, "PATH=/usr/bin:/bin"}, &code);
        if (code != 0) {
            *why = "zvclusterauth could not make the keys of cluster " + specs_[i].name + ": " + out;
            return false;
        }
        return true;
    }
    static bool copyFile(const std::string &from, const std::string &to, std::string *why) {
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) *why = "cannot copy " + from + " to " + to + ": " + ec.message();
        return !ec;
    }

    std::vector<ClusterSpec> specs_;
    std::vector<std::unique_ptr<Cluster>> clusters_;
    std::vector<int> securePorts_;
};

// The pair most of the work between clusters runs on. A: a1 central manager and job queue daemon,
// a2 the gateway. B: b1 central manager and gateway, b2 an execute node.
inline std::vector<ClusterSpec> gatewayPair() {
    return {{"A", 2, {1}, {1}, "", ""}, {"B", 2, {0}, {0}, "", ""}};
}
inline void shapeGatewayPair(MultiCluster &mc) {
    Cluster &a = mc[0], &b = mc[1];
    a.machine(0).startd = false;
    a.machine(1).startd = false;
    b.machine(0).startd = false;
    b.machine(1).schedd = false;
}

// What keeps this host from running clusters that talk over TLS; empty when nothing does.
inline std::string tlsClustersMissing() {
    std::string m = Cluster::missing();
    if (m.empty() && access("/usr/bin/openssl", X_OK) != 0) m = "openssl is not installed (package openssl)";
    return m;
}
// A directory in c that every user may write to (the sticky bit keeps their files apart).
inline std::string sharedDir(Cluster &c) {
    std::string d = c.dir() + "/shared";
    std::filesystem::create_directories(d);
    chmod(d.c_str(), 01777);
    return d;
}
// c's CLUSTER_USER_MAPPER: a shell script of the given lines.
inline void setUserMapper(Cluster &c, const std::string &lines) {
    std::string mapper = c.dir() + "/mapper";
    std::ofstream(mapper) << "#!/bin/sh\n" << lines;
    chmod(mapper.c_str(), 0755);
    c.set("CLUSTER_USER_MAPPER = " + mapper);
}
// Mapper lines that map one name to another and refuse every other.
inline std::string mapsOne(const std::string &from, const std::string &to) {
    return "if [ \"$1\" = \"" + from + "\" ]; then echo " + to + "; exit 0; fi\nexit 1\n";
}

}  // namespace zvcluster

#endif
