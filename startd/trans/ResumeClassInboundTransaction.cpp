#include "startd/trans/ResumeClassInboundTransaction.h"

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/machine/ZvMachine.h"
#include "model/request/CtlParms.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "stream/ZvStream.h"

int ResumeClassInboundTransaction::do_command() {
    Startd *d = Startd::theStartd;
    string me = d && d->machine() ? d->machine()->name() : string();
    if (!d || !d->machine() || !senderIs(me, "this machine")) {
        readNothing();
        status_ = 0;
        return 0;
    }
    stream_->decode();
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e || e->sub_type() != ZV_CTLPARMS_TYPE) {
        if (e) zv_release_element(e);
        dprintfc(D_ALWAYS, "Startd: Cannot receive resume class parameters, command not executed.\n");
        status_ = 0;
        return 0;
    }
    stream_->skiprecord();
    status_ = 1;
    CtlParms *p = static_cast<CtlParms *>(e);
    if (p->string_list.size() < 1) {
        dprintfc(D_ALWAYS, "Startd: No resume class list specified, command not executed.\n");
    } else {
        Vector<string> list(0, 5);
        for (int i = 0; i < p->string_list.size(); i++) list.insert(p->string_list[i]);
        d->machine()->resume_class(list);
    }
    zv_release_element(e);
    return status_;
}
