#include "startd/trans/InboundStartd.h"

#include "fwork/CommandTable.h"
#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/machine/ZvMachine.h"
#include "model/request/CtlParms.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

int InboundStartd::commandFilter() { return Startd::theStartd ? Startd::theStartd->shuttingDown.load() : 0; }

bool InboundStartd::senderIs(const string &host, const char *what) {
    string from = machine_ ? machine_->name() : string();
    if (!host.empty() && from.compare_nocase(host) == 0) return true;
    dprintfc(D_ALWAYS, "%s refused: %s is not %s (%s)\n", transaction_name(routeFlag() & 0xffffff).c_str(),
             peerText().c_str(), what, host.empty() ? "none" : host.c_str());
    return false;
}

int InboundStartd::readNothing() {
    stream_->decode();
    status_ = stream_->skiprecord() ? 1 : 0;
    return status_;
}

int InboundStartd::readMark() {
    stream_->decode();
    int mark = 0;
    // Node control's orders end here: the failed read is the record's end, not a broken stream.
    if (!stream_->route(mark)) {
        mark = 0;
        stream_->clearFailed();
    }
    status_ = stream_->skiprecord() ? 1 : 0;
    return mark;
}

bool InboundStartd::fromStarterOf(StartdStep *step) {
    TransStream *ts = dynamic_cast<TransStream *>(stream_);
    int peer = ts ? ts->peerPid() : -1;
    if (step && peer > 0 && peer == step->starterPid) return true;
    dprintfc(D_ALWAYS, "%s refused: %s is not the starter of step %s\n",
             transaction_name(routeFlag() & 0xffffff).c_str(), peerText().c_str(),
             step ? step->id().c_str() : "?");
    return false;
}

CtlParms *InboundStartd::orderFromThisMachine(const char *what, const char *missing) {
    Startd *d = Startd::theStartd;
    string me = d && d->machine() ? d->machine()->name() : string();
    if (!d || !d->machine() || !senderIs(me, "this machine")) {
        readNothing();
        status_ = 0;
        return nullptr;
    }
    stream_->decode();
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e || e->sub_type() != ZV_CTLPARMS_TYPE) {
        if (e) zv_release_element(e);
        dprintfc(D_ALWAYS, "Startd: Cannot receive %s parameters, command not executed.\n", what);
        status_ = 0;
        return nullptr;
    }
    stream_->skiprecord();
    status_ = 1;
    CtlParms *p = static_cast<CtlParms *>(e);
    if (p->string_list.size() < 1) {
        dprintfc(D_ALWAYS, "Startd: No %s specified, command not executed.\n", missing);
        zv_release_element(e);
        return nullptr;
    }
    return p;
}
