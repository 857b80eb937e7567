/*
 * Walks an order through a list of daemons until one takes it. chooseTargets or setTargets fills
 * the list, send queues to the first usable entry, and after that the queue drives the order:
 * reInit decides whether to retry, and dequeued moves on to the next entry. next_ only moves
 * forward during this, so no entry is visited twice.
 */
#include "ClusterOutboundTransaction.h"

#include <strings.h>

#include "JmDaemon.h"
#include "ScheddSslService.h"
#include "config/ConfigHold.h"
#include "config/MClusterPeers.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/CommandTable.h"
#include "log/dprintf.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"

int ClusterOutboundTransaction::tries_per_target = 6;

ClusterOutboundTransaction::ClusterOutboundTransaction(int number, const string &cluster, Leg leg)
    : OutboundTransAction(number, SOCKET_STREAM), cluster_(cluster), leg_(leg) {}

ClusterOutboundTransaction::~ClusterOutboundTransaction() {}

bool ClusterOutboundTransaction::isOwnMachine(const string &host) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    return d && strcasecmp(d->hostName().c_str(), host.c_str()) == 0;
}

int ClusterOutboundTransaction::chooseTargets() {
    ConfigHold hold;
    targets_.clear();
    next_ = 0;
    ZvCluster *c = ZvConfig::this_cluster;
    SimpleVector<string> l;
    int rc = !c                   ? -1
             : leg_ == TO_CLUSTER ? getRemoteInboundScheddList(*c, cluster_.c_str(), l)
                                  : getLocalOutboundScheddList(*c, cluster_.c_str(), l);
    for (int k = 0; rc == 0 && k < l.size(); k++) targets_.push_back(l[k]);
    return targets_.empty() ? -1 : 0;
}

// Returns 1 when queued, 2 when the own machine did the work, and 0 when the list is used up or
// the order has given up.
int ClusterOutboundTransaction::queueNext() {
    while (next_ < targets_.size() && !give_up_) {
        string host = targets_[next_++];
        target_ = host;
        if (isOwnMachine(host)) {
            if (onOwnMachine()) return 2;
            continue;
        }
        int rc;  // the queue takes a reference of its own
        if (leg_ == TO_CLUSTER) {
            rc = ScheddSslService::the().queueTo(cluster_, host, this);
        } else {
            int port = 0;
            {
                ConfigHold hold;
                if (ZvConfig::this_cluster) port = ZvConfig::this_cluster->schedd_stream_port;
            }
            ZvMachine *m = Machine::get_machine(host.c_str());
            rc = m ? m->queueTransaction("schedd", port, this, SOCKET_STREAM) : 0;
        }
        if (rc) return 1;
        dprintfx(D_ALWAYS, 0, "%s for cluster %s: the daemon on %s cannot be queued to.\n",
                 transaction_name(number()).c_str(), cluster_.c_str(), host.c_str());
    }
    return 0;
}

int ClusterOutboundTransaction::send() {
    int rc = queueNext();
    if (rc == 0) noTargetLeft();
    rel_ref(nullptr);  // the caller's
    return rc ? 1 : 0;
}

// Attempts 1 to 5 return 1 and repeat the target; the sixth returns 0 and sets advance_, which
// dequeued acts on. After giveUp the flag stays unset, so the order ends without trying another
// daemon.
int ClusterOutboundTransaction::reInit(int attempts) {
    if (give_up_) return 0;
    if (attempts < tries_per_target) return 1;
    dprintfx(D_ALWAYS, 0, "%s for cluster %s: %d attempts at %s failed; trying the next daemon.\n",
             transaction_name(number()).c_str(), cluster_.c_str(), attempts, target_.c_str());
    advance_ = true;
    return 0;
}

void ClusterOutboundTransaction::dequeued() {
    OutboundTransAction::dequeued();
    if (!advance_) return;
    // Cleared before queueing again, so that a later dequeued moves on only if reInit has asked
    // for it anew.
    advance_ = false;
    get_ref(nullptr);  // kept across the hand-over; the old queue gives its own back after this
    if (!queueNext()) noTargetLeft();
    rel_ref(nullptr);
}
