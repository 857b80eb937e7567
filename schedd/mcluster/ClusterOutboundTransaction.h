// An order for another cluster's work, with fail-over over a list of job queue daemons: over TLS
// to the daemons another cluster lists (TO_CLUSTER), or over this cluster's own connections to
// its outbound daemons for that cluster (IN_CLUSTER). Each daemon is tried tries_per_target
// times, then the next one; the own machine in the list is not connected to but handed to
// onOwnMachine; when none is left, noTargetLeft. Subclasses write their exchange in do_command.
#ifndef ZV_SCHEDD_CLUSTEROUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_CLUSTEROUTBOUNDTRANSACTION_H

#include <vector>

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class ClusterOutboundTransaction : public OutboundTransAction {
public:
    enum Leg { TO_CLUSTER = 0, IN_CLUSTER = 1 };
    ClusterOutboundTransaction(int number, const string &cluster, Leg leg);
    ~ClusterOutboundTransaction() override;

    // The targets from the configuration: the other cluster's inbound daemons
    // (getRemoteInboundScheddList) or this cluster's outbound daemons for it
    // (getLocalOutboundScheddList). 0, or -1 when there is none.
    int chooseTargets();
    void setTargets(const std::vector<string> &hosts) { targets_ = hosts, next_ = 0; }
    // Queues the order to the first target left, the caller's reference taken over (the caller
    // takes one with get_ref first): 1 queued or done on the own machine; 0 none left or none
    // could take it (noTargetLeft has run).
    int send();

    const string &cluster() const { return cluster_; }
    Leg leg() const { return leg_; }
    // The daemon of the attempt under way ("" before the first).
    const string &target() const { return target_; }
    // Whether a target is the daemon's own machine.
    static bool isOwnMachine(const string &host);

    // After its failed attempts at one target: the order tries that target again while
    // attempts < tries_per_target, then the next target.
    int reInit(int attempts) override;
    void dequeued() override;

    static int tries_per_target;  // 6: the first attempt and five retries

protected:
    // The own machine is the next target: the order is not sent there. 1 when the subclass did
    // the work locally (the order ends), 0 to skip the machine.
    virtual int onOwnMachine() { return 0; }
    // Every target failed or none was configured: the order ends without delivery.
    virtual void noTargetLeft() {}
    // Asks for no further attempt at any target (a refusal the peer answered).
    void giveUp() { give_up_ = true; }

private:
    // Queues to the next target; 1 queued, 0 none left.
    int queueNext();

    string cluster_;
    Leg leg_;
    std::vector<string> targets_;
    size_t next_ = 0;
    string target_;
    bool advance_ = false;
    bool give_up_ = false;
};

#endif
