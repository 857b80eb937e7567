// Base of the requests of users and administrators (the commands and the interface). Any
// authenticated user may send one; what the request may do is decided against that user, never
// against a name carried in the request.
#ifndef ZV_FWORK_ZVUSERCOMMAND_H
#define ZV_FWORK_ZVUSERCOMMAND_H

#include "fwork/InboundTransAction.h"
#include "text/zvstring.h"

class CmdParms;
class Step;

class ZvUserCommand : public InboundTransAction {
public:
    ZvUserCommand(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    ~ZvUserCommand() override {}

    int commandFilter() override { return 0; }
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }

    // Whether the sender is an administrator of the cluster; for a request a daemon relays for a
    // user, whether that user is one.
    bool senderIsAdministrator() const;
    // Non-zero (with a log line naming the peer) when a request names a user other than the
    // authenticated sender and the sender is not an administrator.
    int refuseOtherUser(const string &claimed);

    // Binds the request to its sender: the request's user is the authenticated sender, or the user
    // the record names when the sender is an administrator or a daemon (root) relaying it. 0
    // refuses the request (no record, no authenticated sender, another user's name).
    int initialize_for_usercommand(CmdParms *parms);
    // What user may do to step: 2 as an administrator (the sender is one), 1 as the step's owner,
    // 0 nothing.
    int check_permission(const string &user, Step *step);
    // The user the request acts for, once initialize_for_usercommand bound it.
    const string &requestUser() const { return text_; }

protected:
    string text_;
    // A daemon (root) relays the request for the user it names: the request has that user's rights.
    bool relayed_ = false;
};

#endif
