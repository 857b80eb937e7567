#include "ScheddOrderInboundTransaction.h"

#include "JmDaemon.h"
#include "fwork/CommandTable.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

int ScheddOrderInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    stream_->decode();
    // The file-system watch's 45 and 46 carry its mark (1); node control's end at the order.
    int mark = 0;
    if (!stream_->route(mark)) {
        mark = 0;
        stream_->clearFailed();
    }
    status_ = stream_->skiprecord() ? 1 : 0;
    int number = static_cast<int>(routeFlag() & 0xffffff);
    // Root on this machine (its master) only: the peer policy has checked root on a configured one.
    string from = machine_ ? machine_->name() : string();
    if (!d || from.compare_nocase(d->hostName()) != 0) {
        dprintfx(D_ALWAYS, 0, "%s refused: %s is not this machine's master\n",
                 transaction_name(number).c_str(), peerText().c_str());
        return status_;
    }
    if ((number == 45 || number == 46) && mark == 1)
        d->fileSystemDrain(number == 45);
    else if (number == 45)
        d->drainCommand();
    else if (number == 47)
        d->flushCommand();
    else if (number == 46)
        d->resumeCommand();
    return status_;
}
