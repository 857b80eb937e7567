/*
 * Relays one command to the other cluster and reads back a single integer. A failed send or read
 * returns status 0, to be tried again, while any integer received settles the matter: 0 ends it
 * quietly, another value sends the user an error. The retry count per daemon is kept in reInit,
 * and noTargetLeft sends the error when the daemons run out.
 */
#include "RemoteCmdOutboundTransaction.h"

#include "JmDaemon.h"
#include "RemoteReturn.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/request/CmdParms.h"
#include "model/request/RemoteCmdParms.h"
#include "stream/ZvStream.h"

int RemoteCmdOutboundTransaction::attempts_per_daemon = 4;

RemoteCmdOutboundTransaction::RemoteCmdOutboundTransaction(CmdParms *p, const string &cluster)
    : ClusterOutboundTransaction(142, cluster, TO_CLUSTER), parms_(p) {
    routeCodes(2, 2);
    parms_->get_ref(nullptr);
    // The object is shared with the caller, not copied, so this number and the cleared check words
    // show there too.
    parms_->cmd_number = 142;
    parms_->check_words.clear();
}

RemoteCmdOutboundTransaction::~RemoteCmdOutboundTransaction() { parms_->rel_ref(nullptr); }

int RemoteCmdOutboundTransaction::do_command() {
    stream_->encode();
    if (!Element::route_encode(*stream_, parms_)) {
        dprintfx(D_ALWAYS, 0, "(DEVODA)RemoteCmdOutbound::do_command: Cannot send CmdParms for RemoteCmd.\n");
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "(DEVODA)RemoteCmdOutbound: Error sending endofrecord.\n");
        return status_ = 0;
    }
    stream_->decode();
    int ack = -99;
    if (!stream_->route(ack)) {
        dprintfx(D_ALWAYS, 0, "(DEVODA)RemoteCmdOutbound: Cannot receive acknowledgement. Will retry.\n");
        return status_ = 0;
    }
    stream_->skiprecord();
    // Only acceptance is known here, so no return data is sent.
    if (ack == 0) return status_ = 1;
    dprintfx(
        D_ALWAYS, 0,
        "(DEVODA) RemoteCmdOutbound: Received ack %d indicating an error from the remote inbound Schedd.\n",
        ack);
    string text;
    // A 2 gets the message naming the daemon that refused; another non-zero value, such as -1,
    // gets the general one.
    if (ack == 2)
        dprintfToBuf(
            text, D_ALWAYS | D_NOHEADER,
            "%1$s: 2512-258 Remote Schedd %2$s is not configured as an inbound_hosts for this cluster.\n",
            "RemoteCmd", target().c_str());
    else
        dprintfToBuf(text, D_ALWAYS | D_NOHEADER,
                     "%1$s: Error occured processing remote command in this cluster.\n", "RemoteCmd");
    RemoteReturn::sendCmdReturnData(parms_->remote_parms, 1, 1, -9, -2, text);
    giveUp();
    // Status 1 despite the refusal: 0 would ask for another attempt, and the user has already been
    // given the error.
    return status_ = 1;
}

// Translates this class's count into the base class's terms. With attempts_per_daemon at 4,
// attempts 1 to 3 pass 0, as if none had been made, and attempt 4 passes tries_per_target, as if
// that daemon's tries were used up.
int RemoteCmdOutboundTransaction::reInit(int attempts) {
    if (attempts < attempts_per_daemon) return ClusterOutboundTransaction::reInit(0);
    dprintfx(D_ALWAYS, 0,
             "(DEVODA)RemoteCmdOutbound: Tried to send remote command to the remote inbound Schedd %d times. "
             "Giving "
             "up.\n",
             attempts);
    return ClusterOutboundTransaction::reInit(tries_per_target);
}

// Uses the same codes as a refusal in do_command, so the command sees both as the same kind of
// failure.
void RemoteCmdOutboundTransaction::noTargetLeft() {
    string text;
    dprintfToBuf(text, D_ALWAYS | D_NOHEADER, "%1$s: Failed to connect to remote inbound schedd in %2$s.\n",
                 "RemoteCmd", cluster().c_str());
    RemoteReturn::sendCmdReturnData(parms_->remote_parms, 1, 1, -9, -2, text);
}
