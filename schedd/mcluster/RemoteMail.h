// Mail between clusters. A job of another cluster mails its owner at home: the mail goes as 139
// over TLS to the daemons of the job's submitting cluster, which deliver it only to a user at a
// machine of their own cluster. A daemon that is no gateway hands such a mail to an outbound
// daemon of its cluster first (149, over this cluster's own connections).
#ifndef ZV_SCHEDD_REMOTEMAIL_H
#define ZV_SCHEDD_REMOTEMAIL_H

#include "ClusterOutboundTransaction.h"
#include "fwork/InboundTransAction.h"
#include "text/zvstring.h"

class ClusterMailer;

struct RemoteMailText {
    string cluster, user, submit_host, subject, message;
    bool route(ZvStream &s);
};

// 139 (TO_CLUSTER) or 149 (IN_CLUSTER): the five strings, then the receiver's 1.
class RemoteMailOutboundTransaction : public ClusterOutboundTransaction {
public:
    RemoteMailOutboundTransaction(const RemoteMailText &mail, Leg leg);
    int do_command() override;

protected:
    void noTargetLeft() override;

private:
    RemoteMailText mail_;
};

// 139 from another cluster (secure port only).
class RemoteMailInboundTransaction : public InboundTransAction {
public:
    RemoteMailInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

// 149 from a job queue daemon of this cluster (root, by credential).
class ForwardMailInboundTransaction : public InboundTransAction {
public:
    ForwardMailInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

// Sends a mail for the named cluster on its way (139 from a gateway, else 149); the cluster
// mailers' relay. 0 when it was queued.
int sendRemoteMail(const RemoteMailText &mail);
int clusterMailRelay(const ClusterMailer &m);
// A mail for this cluster's own user, delivered from here.
int sendLocalMail(const RemoteMailText &mail);

#endif
