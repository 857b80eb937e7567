// Base of the requests of users and administrators (the commands and the interface). Any
// authenticated user may send one; what the request may do is decided against that user, never
// against a name carried in the request.
#ifndef ZV_FWORK_ZVUSERCOMMAND_H
#define ZV_FWORK_ZVUSERCOMMAND_H

#include "fwork/InboundTransAction.h"
#include "util/zvstring.h"

class ZvUserCommand : public InboundTransAction {
public:
    ZvUserCommand(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    ~ZvUserCommand() override {}

    int commandFilter() override { return 0; }
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }

    // Whether the sender is an administrator of the cluster.
    bool senderIsAdministrator() const;
    // Non-zero (with a log line naming the peer) when a request names a user other than the
    // authenticated sender and the sender is not an administrator.
    int refuseOtherUser(const string &claimed);

protected:
    string text_;
};

#endif
