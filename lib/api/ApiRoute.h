// Where the public calls send their requests: the cluster the caller asked for, the central
// manager that serves, the job queue daemons a job may be submitted to, and the ports they listen on.
#ifndef ZV_API_APIROUTE_H
#define ZV_API_APIROUTE_H

#include <string>
#include <vector>

class ApiRoute {
public:
    // 0 when ZV_CLUSTER_LIST is empty or names only this cluster; -1 with a message in why when
    // it names another cluster (requests are not carried between clusters). With remote_ok (a
    // submission), every cluster this cluster is associated with is accepted too, while
    // multi-cluster work is on; an unknown one is still refused.
    static int clusterCheck(std::string &why, bool remote_ok = false);
    // The clusters of ZV_CLUSTER_LIST other than this one, in order.
    static std::vector<std::string> remoteClusters();

    // The serving central manager: the name in "Zelva_CM" in the local machine's log directory
    // (written there by the master), else the cluster's first configured central manager; empty
    // when neither is known.
    static std::string centralManager();
    // The name in dir/Zelva_CM (at most 256 bytes, line ends dropped); empty when there is none.
    static std::string readCmFile(const std::string &dir);

    static int negotiatorPort();
    static int scheddPort();
    static int startdPort();

    static int masterPort();

    // Seconds a command waits, from its connect on, for the central manager's answer to a change
    // it relays: the manager's own wait for the job queue daemons' store (NEGOTIATOR_STORE_WAIT)
    // and as much again as its default for the rest.
    static int relayBoundSeconds();

    // The job queue daemons a submission tries, in order: this machine when its job queue daemon
    // runs here, else the active public ones as a master lists them (rotated at each request),
    // else the configured schedd hosts.
    static std::vector<std::string> scheddHosts();
    // The list host's master answers (15); 0 when it answered, -1 otherwise.
    static int activeSchedds(const std::string &host, std::vector<std::string> &out);
    // This machine's name as the configuration knows it.
    static std::string localHost();
    // A host as the configuration's machine list spells it (case ignored), else the resolver's
    // official name, else as given.
    static std::string fullHostname(const std::string &host);
};

#endif
