/*
 * Adds the machine's name and then the reason to the report, in that order; if either cannot be
 * written, the whole attempt fails.
 */
#include "CMRejectOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"

bool CMRejectOutboundTransaction::sendExtra() {
    string m = machine_, r = reason_;
    if (stream_->route(m) && stream_->route(r)) return true;
    dprintfx(
        D_ALWAYS, 0,
        "CMRejectOutTx: Cannot send reject machine, %s, for step id %s to central manager. Will retry.\n",
        machine_.c_str(), step_id_.c_str());
    return false;
}
