/*
 * Adds the completion code after the dispatch time; returning false makes do_command fail the
 * attempt before the record is ended.
 */
#include "CMCompletionOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"

bool CMCompletionOutboundTransaction::sendExtra() {
    int c = code_;
    if (stream_->route(c)) return true;
    dprintfx(
        D_ALWAYS, 0,
        "CMCompletionOutTx: Cannot send completion, %d, for step id %s to central manager. Will retry.\n",
        code_, step_id_.c_str());
    return false;
}
