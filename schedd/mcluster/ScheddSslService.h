// The job queue daemon's side of the work between clusters: on a gateway machine of a cluster
// that takes part in multi-cluster work, the TLS keys of CLUSTER_AUTH_DIR, the secure listener
// on the cluster record's secure port, and one TLS queue per daemon of another cluster. When the
// set-up fails the administrators get a mail and this daemon does no multi-cluster work until a
// reconfiguration brings usable keys.
#ifndef ZV_SCHEDD_SCHEDDSSLSERVICE_H
#define ZV_SCHEDD_SCHEDDSSLSERVICE_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "text/zvstring.h"

class MachineQueue;
class OutboundTransAction;
class SslSecurity;
class TransListener;
class ZvMachine;

class ScheddSslService {
public:
    static ScheddSslService &the();

    // At the daemon's start, for host: nothing on a machine that is no gateway or a cluster
    // without multi-cluster work; else the keys and the secure listener. 0 when the daemon goes
    // on (with or without multi-cluster work), -1 only when the listener cannot be handed over.
    int start(const string &host);
    // SIGHUP: the keys read again (the ones in force stay when the new ones are unusable); a
    // service that had failed starts now when the keys are usable.
    void readKeys();
    // The daemon ends: the listener is stopped by the daemon's own listener set; the queues go.
    void stop();

    // Multi-cluster work is on here: the keys are in force and the listener serves.
    bool enabled() const;
    // The set-up was tried and failed (multi-cluster work off).
    bool failed() const;
    int securePort() const;
    SslSecurity *security() const;

    // Queues t (the queue takes a reference, as MachineQueue::enQueue) over TLS to the named daemon of
    // another cluster, on the secure port that cluster's record gives. 1 queued; 0 not (t ended when no one
    // else holds it): multi-cluster work is off, the cluster or its secure port unknown.
    int queueTo(const string &cluster, const string &host, OutboundTransAction *t);

    // The machine record of a host another cluster's stanza lists, when the connection came from
    // one of that host's addresses; null with the reason otherwise. The check of the secure
    // listener; public for the tests.
    static ZvMachine *peerMachine(const std::string &cluster, const std::string &address, std::string &why);

    // The set-up failed: the administrators hear why and that multi-cluster work is off.
    static void sendSslFailureMail(const string &why);

private:
    ScheddSslService();
    int setUp(std::string &why);
    int openListener(std::string &why);

    mutable std::mutex m_;
    string host_;
    std::unique_ptr<SslSecurity> sec_;
    TransListener *listener_ = nullptr;  // the daemon's listener set owns it
    int port_ = 0;
    bool enabled_ = false;
    bool failed_ = false;
    bool library_path_logged_ = false;
    std::map<std::string, MachineQueue *> queues_;
};

#endif
