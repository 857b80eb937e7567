#include "startd/trans/AcctEventCommand.h"

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/machine/ZvMachine.h"
#include "model/request/CtlParms.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "stream/ZvStream.h"

int AcctEventCommand::do_command() {
    Startd *d = Startd::theStartd;
    // Only this machine's own daemons relay the administrator's events.
    string me = d && d->machine() ? d->machine()->name() : string();
    if (!d || !senderIs(me, "this machine")) {
        readNothing();
        status_ = 0;
        return 0;
    }
    stream_->decode();
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e || e->sub_type() != ZV_CTLPARMS_TYPE) {
        if (e) zv_release_element(e);
        dprintfc(D_ALWAYS, "Startd: Cannot receive event parameters, command not executed.\n");
        status_ = 0;
        return 0;
    }
    stream_->skiprecord();
    status_ = 1;
    CtlParms *p = static_cast<CtlParms *>(e);
    if (p->string_list.size() < 1) {
        dprintfc(D_ALWAYS, "Startd: No event specified, command not executed.\n");
    } else {
        string name = p->string_list[0];
        d->starterTable.job_usage(2, name.c_str());
    }
    zv_release_element(e);
    return status_;
}
