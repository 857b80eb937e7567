/*
 * Sends one modification request to the central manager, reads its integer acknowledgement and
 * turns the outcome into return data for the cluster the request came from. do_command returns
 * status 0 while no acknowledgement has been read and relays nothing then; once one is read it
 * relays an answer and returns 1, for a refusal too. reInit counts the attempts and, when they are
 * used up, sends the failure answer itself. The request parameters are shared by all attempts and
 * kept by a reference from construction to destruction.
 */
#include "ModifyCmdOutboundTransaction.h"

#include "RemoteReturn.h"
#include "log/dprintf.h"
#include "model/answer/ModifyReturnData.h"
#include "model/core/Element.h"
#include "model/request/CmdParms.h"
#include "model/request/RemoteCmdParms.h"
#include "stream/ZvStream.h"

ModifyCmdOutboundTransaction::ModifyCmdOutboundTransaction(CmdParms *p)
    : OutboundTransAction(35, SOCKET_STREAM), parms_(p) {
    routeCodes(2, 3);
    // Balanced by the rel_ref in the destructor: the parameters are needed again by each later
    // attempt and by the final answer in reInit.
    parms_->get_ref(nullptr);
}

ModifyCmdOutboundTransaction::~ModifyCmdOutboundTransaction() { parms_->rel_ref(nullptr); }

int ModifyCmdOutboundTransaction::do_command() {
    dprintfx(D_DEVODA, 0, "(DEVODA)ModifyCmdOutbound::do_command: Sending modify request to CM.\n");
    transaction_rc_ = 0;
    // Must be set in the parameters: the answer's destination host, port and cluster name are read
    // from it, here and in reInit.
    RemoteCmdParms *rp = parms_->remote_parms;
    stream_->encode();
    if (!Element::route_encode(*stream_, parms_)) {
        dprintfx(D_ALWAYS, 0, "(DEVODA)ModifyCmdOutbound: Cannot send parameters to CM.\n");
        transaction_rc_ = -1;
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "(DEVODA)ModifyCmdOutbound: Error sending endofrecord.\n");
        transaction_rc_ = -1;
        return status_ = 0;
    }
    stream_->decode();
    int ack = -1;
    // Without an acknowledgement the origin is told nothing from here; its answer comes from a
    // later attempt or from reInit.
    if (!stream_->route(ack)) {
        dprintfx(
            D_ALWAYS, 0,
            "(DEVODA)ModifyCmdOutbound: Cannot receive acknowledgement from central manager.  Willretry.\n");
        transaction_rc_ = -1;
        return status_ = 0;
    }
    dprintfx(D_DEVODA, 0, "(DEVODA) ModifyCmdOutbound::do_command: Received ack = %d.\n", ack);
    ModifyReturnData *rd = ModifyReturnData::allocate();
    // Held across sendRelayedReturnData and dropped once the answer has been handed over.
    rd->get_ref(nullptr);
    rd->flags = 1;
    rd->desthostname = rp->OrigHost;
    rd->socketport = rp->SocketPort;
    string text;
    if (ack == 0) {
        stream_->skiprecord();
        dprintfx(D_DEVODA, 0,
                 "(DEVODA)ModifyCmdOutbound: Received an ack indicating the command has been sent to CM.\n");
        rd->rc = 0;
        dprintfToBuf(text, D_ALWAYS | D_NOHEADER, "%1$s: Remote command has been sent to CM in %2$s.\n",
                     "RemoteCmd", rp->RemoteCluster.c_str());
    } else {
        // The refusal's details: the modification is not sent again whether or not they can be read.
        transaction_rc_ = -2;
        // The central manager ends the acknowledgement's record and sends the two lists in the next.
        stream_->skiprecord();
        Element *codes = nullptr, *texts = nullptr;
        // The texts are decoded only after the codes were, as they follow them in the same record.
        // Either failure leaves ok false, and the answer then goes out without the manager's codes
        // and texts.
        bool ok = Element::route_decode(*stream_, codes) && codes && Element::route_decode(*stream_, texts) &&
                  texts;
        ArrayElement *ac = ok ? dynamic_cast<ArrayElement *>(codes) : nullptr;
        ArrayElement *at = ok ? dynamic_cast<ArrayElement *>(texts) : nullptr;
        if (ac && at) {
            rd->ints = ac->ints();
            rd->strings = at->strings();
        }
        // Tested one by one, since the codes may have been decoded when the texts were not. The
        // lists are released only after their contents were assigned to the return data.
        if (codes) zv_release_element(codes);
        if (texts) zv_release_element(texts);
        stream_->skiprecord();
        dprintfx(D_DEVODA, 0,
                 "(DEVODA)ModifyCmdOutbound: Received an ack Received an ack indicating an error from CM. "
                 "transaction_rc = %d\n",
                 transaction_rc_);
        rd->rc = -2;
        dprintfToBuf(text, D_ALWAYS | D_NOHEADER,
                     "%1$s: Failed to send remote command to the central manager in %2$s.\n", "RemoteCmd",
                     rp->RemoteCluster.c_str());
        if (rd->ints.size() == 0)
            dprintfToBuf(text, D_ALWAYS | D_NOHEADER,
                         "%1$s: The central manager in %2$s refused the modification; its reasons could not "
                         "be read.\n",
                         "RemoteCmd", rp->RemoteCluster.c_str());
    }
    rd->appendMessage(text);
    RemoteReturn::sendRelayedReturnData(rd, rp);
    rd->rel_ref(nullptr);
    return status_ = 1;
}

int ModifyCmdOutboundTransaction::reInit(int) {
    // The first three calls answer 1 and the fourth gives up: tries_ is then 4, above try_limit.
    // As no acknowledgement was relayed by then, the failure answer is sent here before 0 is
    // returned.
    if (++tries_ <= try_limit) return 1;
    dprintfx(D_ALWAYS, 0,
             "(DEVODA)ModifyCmdOutbound: Tried to send remote request to CM %d times. Giving up.\n", tries_);
    RemoteCmdParms *rp = parms_->remote_parms;
    string text;
    dprintfToBuf(text, D_ALWAYS | D_NOHEADER,
                 "%1$s: Failed to send remote command to the central manager in %2$s.\n", "RemoteCmd",
                 rp->RemoteCluster.c_str());
    RemoteReturn::sendCmdReturnData(rp, 0, 1, 135, -1, text);
    return 0;
}
