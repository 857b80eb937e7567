/*
 * Encodes the machine record into a byte block while the transaction is being built, so
 * do_command() only has to ship those bytes and close the record. Later changes to the machine
 * therefore do not reach it.
 */
#include "SendZvMachineOutboundTransaction.h"

#include <cstdlib>

#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

SendZvMachineOutboundTransaction::SendZvMachineOutboundTransaction(ZvMachine *m)
    : OutboundTransAction(19, SOCKET_STREAM) {
    routeCodes(2, 3);
    ZvStream s(NetRecordStream::growable);
    s.encode();
    // The low bits carry the transaction number: 0x23000000 | 19 is 0x23000013.
    s.setRouteFlag(0x23000000 | 19);
    Element *e = m;
    if (!s.route(e) || !s.bufferFlush(buffer_))
        dprintfx(D_ALWAYS, 0, "SendZvMachine: Failed to buffer machine context.\n");
}

// The block is released with free, so whatever fills buffer_ must allocate with malloc.
SendZvMachineOutboundTransaction::~SendZvMachineOutboundTransaction() { free(buffer_.dptr); }

int SendZvMachineOutboundTransaction::do_command() {
    stream_->encode();
    if (!stream_->route(buffer_)) {
        dprintfx(D_ALWAYS, 0, "SendZvMachine: Failed to send machine context to central manager.\n");
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "SendZvMachine: Failed to send endofrecord to central manager.\n");
        return status_ = 0;
    }
    return status_ = 1;
}
