/*
 * Takes a user's command for another cluster, answers it with an integer, 0 for taken or -1 for
 * refused, and passes it on. The sender's identity and return address are written over the request
 * from the connection before the relay is recorded and the outbound transaction starts. After the
 * 0, a failure can only reach the command as return data, because the acknowledgement has already
 * been sent.
 */
#include "RemoteCmdInboundTransaction.h"

#include "JmDaemon.h"
#include "RemoteCmdOutboundTransaction.h"
#include "RemoteReturn.h"
#include "SubmitAnswers.h"
#include "config/ConfigHold.h"
#include "config/MClusterPeers.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "log/LogText.h"
#include "log/dprintf.h"
#include "model/request/CmdParms.h"
#include "model/request/RemoteCmdParms.h"
#include "stream/ZvStream.h"

int RemoteCmdInboundTransaction::do_command() {
    stream_->decode();
    Element *e = nullptr;
    bool read = Element::route_decode(*stream_, e) && e;
    CmdParms *p = read ? dynamic_cast<CmdParms *>(e) : nullptr;
    // Everything below works through remote_parms, so a request without them is refused like an
    // unreadable one.
    if (p && !p->remote_parms) p = nullptr;
    // The answers are told apart by the command's token: a request without one could answer another's.
    if (p && !RemoteReturn::tokenLooksRight(p->remote_parms->Token)) {
        dprintfx(D_ALWAYS, 0,
                 "RemoteCmdInbound: a request from %s carries no token of its command: refused.\n",
                 peerText().c_str());
        p = nullptr;
    }
    if (read) stream_->skiprecord();
    // status_ records only whether the integer could be sent, not what it said: a refusal that
    // reaches the command still ends with status_ 1.
    auto ack = [this](int v) {
        stream_->encode();
        if (!(status_ = stream_->route(v) && stream_->endofrecord(true) ? 1 : 0))
            dprintfx(D_ALWAYS, 0, "(DEVODA)RemoteCmdInbound: Error sending ack to command process.\n");
    };
    if (!p) {
        dprintfx(D_ALWAYS, 0, "(DEVODA)RemoteCmdInbound: Cannot receive command parameters.\n");
        // e can be set although p is null: a record of another type, one without remote parameters
        // or one with a refused token. It has to be released here.
        if (e) zv_release_element(e);
        ack(-1);
        return 1;
    }
    // This reference keeps p, and rp reached through it, alive to the end of the method. Both ways
    // out below give it back.
    p->get_ref(nullptr);
    dprintfx(D_DEVODA, 0,
             "(DEVODA) RemoteCmdInboundTransaction::do_command: Returned from route_decode. sub_type = %d\n",
             p->sub_type());
    dprintfx(D_DEVODA, 0, "(DEVODA)RemoteCmdInbound: send ack back to command process. ack = %d\n", 0);
    ack(0);
    RemoteCmdParms *rp = p->remote_parms;
    JmDaemon *d = JmDaemon::theJmDaemon;
    // Who asks is what the connection proves, and the answers go where it came from.
    p->user_name = stream_->userName();
    p->user_id = stream_->uid();
    rp->OrigHost = stream_->peerMachine();
    rp->LocalSchedd = d ? d->hostName() : ZvConfig::localHostName();
    string cluster = rp->RemoteCluster;
    {
        // The hold lasts just for this block, which reads the shared configuration. The name is
        // copied into the request, so nothing below needs the cluster record.
        ConfigHold hold;
        if (ZvCluster *c = ZvConfig::this_cluster)
            if (ZvMCluster *mc = c->getMCluster()) {
                rp->LocalCluster = mc->name;
                mc->rel_ref(nullptr);
            }
    }
    dprintfx(D_DEVODA, 0, "(DEVODA)RemoteCmdInbound: get remoteCluster = %s.\n", logText(cluster).c_str());
    // Its answers come only from the cluster it goes to.
    AnswerRelay::the().keep(RemoteReturn::relayKey(rp), rp->OrigHost, rp->SocketPort, p->user_name, cluster);
    RemoteCmdOutboundTransaction *t = new RemoteCmdOutboundTransaction(p, cluster);
    t->get_ref(nullptr);
    if (t->chooseTargets() != 0) {
        string text;
        dprintfToBuf(text, D_ALWAYS | D_NOHEADER,
                     "%1$s: 2512-259 No inbound_hosts are configured for the remote cluster \"%2$s\".\n",
                     "RemoteCmd", cluster.c_str());
        // The text goes back through rp, so this must come before p is released.
        RemoteReturn::sendCmdReturnData(rp, 1, 1, -9, -2, text);
        t->rel_ref(nullptr);
        p->rel_ref(nullptr);
        return 1;
    }
    dprintfx(D_DEVODA, 0,
             "(DEVODA) RemoteCmdInboundTransaction::do_command: Create RemoteCmdOutboundTransaction to "
             "remote inbound "
             "Schedd.\n");
    t->send();
    p->rel_ref(nullptr);
    return 1;
}
