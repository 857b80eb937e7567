#include "startd/trans/AvailableStarterInboundTransaction.h"

#include <cerrno>

#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "stream/ZvStream.h"

int AvailableStarterInboundTransaction::do_command() {
    int pid = 0;
    stream_->decode();
    if (!stream_->route(pid) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "SEND_STARTER_STATE: Cannot receive starter pid from Starter. errno = %d\n",
                 errno);
        status_ = 0;
        return 0;
    }
    status_ = 1;
    TransStream *ts = dynamic_cast<TransStream *>(stream_);
    int peer = ts ? ts->peerPid() : -1;
    Startd *s = Startd::theStartd;
    bool taken = s && peer == pid && s->starterTable.isSpawnedPrestarter(pid);
    if (!taken)
        dprintfc(D_ALWAYS, "%s refused: %s is not the prestarted starter %d\n", "AvailableStarterCmd",
                 peerText().c_str(), pid);
    else
        s->starterTable.makeAvailable(pid);
    // A starter this daemon does not list (one its killed predecessor spawned) would wait for a
    // step for ever: the refusal tells it to end.
    int answer = taken ? 1 : 0;
    stream_->encode();
    if (!stream_->route(answer) || !stream_->endofrecord(true))
        dprintfc(D_FULLDEBUG, "AvailableStarterCmd: cannot answer starter %d. errno = %d\n", pid, errno);
    return 1;
}
