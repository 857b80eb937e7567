/*
 * Ties a received transaction to its connection and decides whether the peer may send it. With no
 * stream, the checks return false and the identity methods fall back to fixed values.
 */
#include "fwork/InboundTransAction.h"

#include "log/LogText.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

InboundTransAction::InboundTransAction(ZvStream &s, ZvMachine *m) {
    stream_ = &s;
    machine_ = m;
}

InboundTransAction::~InboundTransAction() {}

unsigned int InboundTransAction::routeFlag() { return stream_ ? stream_->routeFlag() : 0; }

const string &InboundTransAction::userName() const {
    // A static empty string, because the method returns a reference that must outlive the call.
    static const string none;
    return stream_ ? stream_->userName() : none;
}

string InboundTransAction::peerText() const {
    if (!stream_) return string("unknown peer");
    // Both names come from the peer: shown escaped wherever the text is logged.
    string user = stream_->userName().empty() ? string("?") : logText(stream_->userName());
    string host = stream_->peerMachine().empty() ? string("?") : logText(stream_->peerMachine());
    return string::format("%s@%s (uid %d)", user.c_str(), host.c_str(), stream_->uid());
}

bool InboundTransAction::admin_match(Vector<string> *admins) {
    if (!admins || !stream_) return false;
    const string &u = stream_->userName();
    // A sender without a name matches nothing, not even an empty entry in the list.
    if (u.empty()) return false;
    for (int i = 0; i < admins->size(); i++)
        if ((*admins)[i] == u) return true;
    return false;
}

bool InboundTransAction::peerAllowed() {
    if (!stream_) return false;
    PeerPolicy pol = peerPolicy();
    // This policy returns before the log line below, so its refusals are not logged here.
    if (pol == PEER_ANY_USER) return stream_->authenticated();
    if (stream_->authenticated() && stream_->uid() == 0) return true;
    if (pol == PEER_DAEMON_OR_ADMIN && stream_->authenticated() && stream_->isZelvaneAdministrator())
        return true;
    // The low 24 bits of the route word carry the transaction number.
    dprintfx(D_ALWAYS, 0, "Transaction %d refused: sender %s is not a daemon of the cluster\n",
             static_cast<int>(routeFlag() & 0xffffff), peerText().c_str());
    return false;
}
