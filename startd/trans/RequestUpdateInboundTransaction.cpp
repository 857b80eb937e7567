#include "startd/trans/RequestUpdateInboundTransaction.h"

#include "startd/Startd.h"
#include "startd/StartdMachine.h"

int RequestUpdateInboundTransaction::do_command() {
    if (!readNothing()) return 0;
    Startd *s = Startd::theStartd;
    if (!s) return 1;
    if (StartdMachine *m = s->machine()) {
        m->readLock(__PRETTY_FUNCTION__);
        m->setChangebits();
        m->unlock(__PRETTY_FUNCTION__);
    }
    // A negotiator that asks has started since the node's adapters went: they go with the update.
    s->sendAllAdapters();
    s->forceUpdate();
    return 1;
}
