/*
 * Serves two commands that each decode one element, move past its record, act through the daemon
 * and release the element. The purge answers before it starts work, so its requester learns that
 * the order was accepted, not how it ended. The figures request leaves the whole reply to the
 * daemon.
 */
#include "ControlInboundTransaction.h"

#include "JmDaemon.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/machine/ZvMachine.h"
#include "model/request/CmdParms.h"
#include "model/request/CtlParms.h"
#include "stream/ZvStream.h"

int ControlInboundTransaction::do_command() {
    stream_->decode();
    Element *e = nullptr;
    // The subtype test is what makes the static_cast below valid, so it has to come first.
    if (!Element::route_decode(*stream_, e) || !e || e->sub_type() != ZV_CTLPARMS_TYPE) {
        if (e) zv_release_element(e);
        dprintfx(D_ALWAYS, 0, "PURGE: Cannot receive cmd parameters from zvctl.\n");
        return status_ = 0;
    }
    stream_->skiprecord();
    CtlParms *p = static_cast<CtlParms *>(e);
    // The authenticated sender decides; the name and id the request carries are the sender's
    // say-so.
    bool ok = senderIsAdministrator() && machine_ && p->operation == CtlParms::PURGE;
    if (!ok)
        dprintfx(D_ALWAYS, 0, "PURGE: Only ZV admin is permitted to issue control commands (sender %s).\n",
                 peerText().c_str());
    stream_->encode();
    int answer = ok ? 0 : -1;
    status_ = stream_->route(answer) && stream_->endofrecord(true) ? 1 : 0;
    // This hangs on ok, not on status_: an accepted purge goes ahead even when its answer could
    // not be written.
    if (ok) {
        if (p->string_list.size() == 0) dprintfx(D_ALWAYS, 0, "PURGE: No host specified.\n");
        for (int i = 0; i < p->string_list.size(); i++) {
            dprintfx(D_ALWAYS, 0, "PURGE: Purging machine %s.\n", p->string_list[i].c_str());
            JmDaemon::theJmDaemon->purgeCommand(p->string_list[i].c_str());
        }
    }
    zv_release_element(e);
    return status_;
}

int DaemonInfoInboundTransaction::do_command() {
    stream_->decode();
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e) {
        if (e) zv_release_element(e);
        dprintfx(D_ALWAYS, 0, "DAEMON_INFO: Cannot receive command parameters.\n");
        return status_ = 0;
    }
    stream_->skiprecord();
    // An element of another class gives null here and ends like one without the DAEMON_INFO bit:
    // it is logged and status_ stays as it was.
    auto *p = dynamic_cast<CmdParms *>(e);
    if (p && (p->data_mask & CmdParms::DAEMON_INFO))
        status_ = JmDaemon::theJmDaemon->performanceDataRequest(*stream_);
    else
        dprintfx(D_ALWAYS, 0, "DAEMON_INFO: Request for unknown data type.\n");
    zv_release_element(e);
    return status_;
}
