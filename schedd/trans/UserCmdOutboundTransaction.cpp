/*
 * Sends a user's command to the central manager, waits for its one-integer acknowledgement and
 * reports the outcome to the requester through RemoteReturn. A failed exchange returns 0 from
 * do_command() with nothing reported; reInit() then grants another try or reports the final
 * failure. So an exchange that completes is answered in do_command(), one that is given up in
 * reInit().
 */
#include "UserCmdOutboundTransaction.h"

#include "RemoteReturn.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/request/CmdParms.h"
#include "model/request/RemoteCmdParms.h"
#include "stream/ZvStream.h"

UserCmdOutboundTransaction::UserCmdOutboundTransaction(int number, CmdParms *p)
    : OutboundTransAction(number, SOCKET_STREAM), parms_(p) {
    routeCodes(2, 3);
    // Balanced by rel_ref in the destructor; the parameters must live across every retry.
    parms_->get_ref(nullptr);
    parms_->cmd_number = number;
    // The check words stay empty: the connection's credential proves this daemon.
    parms_->check_words.clear();
}

UserCmdOutboundTransaction::~UserCmdOutboundTransaction() { parms_->rel_ref(nullptr); }

int UserCmdOutboundTransaction::do_command() {
    transaction_rc_ = 0;
    RemoteCmdParms *rp = parms_->remote_parms;
    stream_->encode();
    if (!Element::route_encode(*stream_, parms_)) {
        dprintfx(D_ALWAYS, 0, "(DEVODA)UserCmdOutbound: Cannot send parameters to CM.\n");
        transaction_rc_ = -1;
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "(DEVODA)UserCmdOutbound: Error sending endofrecord.\n");
        transaction_rc_ = -1;
        return status_ = 0;
    }
    stream_->decode();
    int ack = -1;
    // The record must be read to its end as well: an acknowledgement without a proper end counts
    // as not received, and the command is tried again.
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(
            D_ALWAYS, 0,
            "(DEVODA)UserCmdOutbound: Cannot receive acknowledgement from central manager.  Willretry. \n");
        transaction_rc_ = -1;
        return status_ = 0;
    }
    dprintfx(D_DEVODA, 0, "(DEVODA) UserCmdOutboundTransaction::do_command: Received ack = %d.\n", ack);
    dprintfx(D_DEVODA, 0,
             "(DEVODA)UserCmdOutbound: SendReturnData to send return data to the local inboundSchedd. "
             "OrigHostName = "
             "%s, SocketPort = %d, clusterName = %s, transaction_rc = %d\n",
             rp->OrigHost.c_str(), rp->SocketPort, rp->LocalCluster.c_str(), transaction_rc_);
    // The central manager's acknowledgement decides: anything but 0 is its refusal.
    string text;
    if (ack == 0)
        dprintfToBuf(text, D_ALWAYS | D_NOHEADER, "%1$s: Remote command has been sent to CM in %2$s.\n",
                     "RemoteCmd", rp->RemoteCluster.c_str());
    else
        dprintfToBuf(
            text, D_ALWAYS | D_NOHEADER,
            "%1$s: Remote command has not been sent to CM in %2$s: the central manager refused it for user "
            "%3$s.\n",
            "RemoteCmd", rp->RemoteCluster.c_str(), parms_->user_name.c_str());
    // A refusal is an answer too, so the transaction still ends with status 1 and is not retried.
    // The requester gets 1 for an accepted command and 0 for a refused one.
    RemoteReturn::sendCmdReturnData(rp, 0, 1, 135, ack == 0 ? 1 : 0, text);
    return status_ = 1;
}

int UserCmdOutboundTransaction::reInit(int) {
    // With try_limit 3, the first three calls return 1; the fourth raises tries_ to 4, sends the
    // requester -9 with the text and returns 0.
    if (++tries_ <= try_limit) return 1;
    dprintfx(D_ALWAYS, 0,
             "(DEVODA)UserCmdOutbound: Tried to send remote request to CM %d times. Giving up.\n", tries_);
    RemoteCmdParms *rp = parms_->remote_parms;
    string text;
    dprintfToBuf(text, D_ALWAYS | D_NOHEADER,
                 "%1$s: Failed to send remote command to the central manager in %2$s.\n", "RemoteCmd",
                 rp->RemoteCluster.c_str());
    RemoteReturn::sendCmdReturnData(rp, 0, 1, 135, -9, text);
    return 0;
}
