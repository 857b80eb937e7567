#include "startd/trans/InboundStartd.h"

#include "fwork/CommandTable.h"
#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "startd/Startd.h"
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

bool InboundStartd::fromStarterOf(StartdStep *step) {
    TransStream *ts = dynamic_cast<TransStream *>(stream_);
    int peer = ts ? ts->peerPid() : -1;
    if (step && peer > 0 && peer == step->starterPid) return true;
    dprintfc(D_ALWAYS, "%s refused: %s is not the starter of step %s\n",
             transaction_name(routeFlag() & 0xffffff).c_str(), peerText().c_str(),
             step ? step->id().c_str() : "?");
    return false;
}
