/*
 * Takes a snapshot of the machine record at construction and sends it as one buffer, with no
 * answer read back. The buffer lives as long as the transaction, so a retry sends the same bytes
 * and not the machine's newer state.
 */
#include "startd/trans/SendContextOutboundTransaction.h"

#include <cstdlib>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "startd/StartdMachine.h"
#include "stream/ZvStream.h"

SendContextOutboundTransaction::SendContextOutboundTransaction(StartdMachine *m)
    : OutboundTransAction(20, SOCKET_STREAM), buffer_{nullptr, 0} {
    routeCodes(4, 3);
    dprintfc(D_STARTD, "SEND_CONTEXT: Preparing machine context buffer to send to central manager.\n");
    ZvStream s(NetRecordStream::growable);
    s.encode();
    m->readLock(__PRETTY_FUNCTION__);
    // Must come before the encoding, which writes the marked attributes; both happen under one
    // lock.
    m->setChangebits();
    s.setRouteFlag(StartdMachine::UPDATE_ROUTE);
    bool ok = Element::route_encode(s, m) && s.bufferFlush(buffer_);
    m->unlock(__PRETTY_FUNCTION__);
    if (!ok) dprintfc(D_ALWAYS, "SEND_CONTEXT: Failed to buffer machine context.\n");
}

SendContextOutboundTransaction::~SendContextOutboundTransaction() { free(buffer_.dptr); }

int SendContextOutboundTransaction::do_command() {
    stream_->encode();
    if (!stream_->route(buffer_)) {
        dprintfc(D_ALWAYS, "SEND_CONTEXT: Failed to send machine context to central manager.\n");
        status_ = 0;
        return 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "SEND_CONTEXT: Failed to send endofrecord to central manager.\n");
        status_ = 0;
        return 0;
    }
    status_ = 1;
    return 1;
}

// Tested before it is lowered: from 3 the calls return 1, 1, 1, 0, which gives the first try and
// three more.
int SendContextOutboundTransaction::reInit(int) { return retries_-- > 0 ? 1 : 0; }
