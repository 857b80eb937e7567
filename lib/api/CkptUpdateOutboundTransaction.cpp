/*
 * Sends a checkpoint update record as transaction 93. For a REQUEST event it also reads back one
 * integer, the node's consent, into the record's accepted field, where the holder of the record
 * finds it.
 */
#include "api/CkptUpdateOutboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/answer/CkptUpdateData.h"
#include "model/core/Element.h"
#include "stream/ZvStream.h"

CkptUpdateOutboundTransaction::CkptUpdateOutboundTransaction(CkptUpdateData *d, int source, int destination)
    : OutboundTransAction(93, SOCKET_STREAM), data_(d) {
    // Taken here and given back in the destructor, so d must not be null.
    data_->get_ref(nullptr);
    routeCodes(source, destination);
}

CkptUpdateOutboundTransaction::~CkptUpdateOutboundTransaction() { data_->rel_ref(nullptr); }

int CkptUpdateOutboundTransaction::do_command() {
    stream_->encode();
    bool ok = Element::route_encode(*stream_, data_) && stream_->endofrecord(true);
    // A request is answered with the node's consent.
    if (ok && data_->event == CkptUpdateData::REQUEST) {
        stream_->decode();
        int a = 0;
        ok = stream_->route(a) && stream_->skiprecord();
        // An answer that cannot be read counts as a refusal: accepted becomes 0, not its earlier
        // value.
        data_->accepted = ok ? a : 0;
    }
    if (!ok)
        dprintfx(D_ALWAYS, 0, "%s Cannot send CkptUpdate transaction to %s, errno = %d.\n",
                 data_->step_id.c_str(), getQueueMachineName().c_str(), errno);
    return status_ = ok ? 1 : 0;
}
