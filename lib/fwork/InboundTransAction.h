// A transaction received on a listener: it reads its request from the connection's stream, whose
// peer identity (user, machine) the listener has authenticated.
#ifndef ZV_FWORK_INBOUNDTRANSACTION_H
#define ZV_FWORK_INBOUNDTRANSACTION_H

#include "fwork/TransAction.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class InboundTransAction : public TransAction {
public:
    // Who may send a transaction of a class.
    enum PeerPolicy {
        PEER_DAEMON = 0,           // root on a configured machine
        PEER_DAEMON_OR_ADMIN = 1,  // that, or an administrator
        PEER_ANY_USER = 2,         // any authenticated user (commands check their own rights)
    };

    InboundTransAction(ZvStream &s, ZvMachine *m);
    ~InboundTransAction() override;

    int enableRoute(Element *) override { return 1; }
    // The route word received at the start of the transaction's record.
    unsigned int routeFlag() override;
    // Non-zero refuses the transaction before it runs.
    virtual int commandFilter() { return 0; }
    // Runs in place of the transaction when the sender could not be validated.
    virtual int validateFailure() {
        status_ = 1;
        return 1;
    }
    // Whether the authenticated sender's user name is one of the names (false for an empty list).
    virtual bool admin_match(Vector<string> *admins);

    virtual PeerPolicy peerPolicy() const { return PEER_DAEMON; }
    // Whether the authenticated sender may send this class; logs the refusal naming the peer.
    bool peerAllowed();

    // The authenticated sender's user name and a text naming the peer for log lines.
    const string &userName() const;
    string peerText() const;
};

#endif
