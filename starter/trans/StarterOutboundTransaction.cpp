#include "starter/trans/StarterOutboundTransaction.h"

#include "fwork/CommandTable.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "starter/Starter.h"
#include "stream/ZvStream.h"

int StarterOutboundTransaction::reInit(int) {
    retry_count_++;
    dprintfc(D_ALWAYS, "%s %s outbound transaction failed, retry_count=%d.\n", Starter::step_id,
             transaction_name(number_).c_str(), retry_count_);
    if (retry_count_ <= retry_limit_) return 1;
    bool inet = queue_ && queue_->kind() == MachineQueue::INET_QUEUE;
    string dest = !queue_ ? string("?")
                  : inet  ? string::format("port %d", queue_->port())
                          : string("path ") + queue_->destination();
    dprintfc(D_ALWAYS, "%s Failed to transmit %s outbound transaction to %s.\n", Starter::step_id,
             transaction_name(number_).c_str(), dest.c_str());
    if (Starter::theStarter) {
        if (inet) {
            Starter::theStarter->transmitStatus(Starter::TRANSMIT_FAILED);
        } else {
            Starter::theStarter->transmitStatus(Starter::TRANSMIT_UNIX_FAILED);
            retry_count_ = 0;
        }
    }
    return 0;
}

void StarterOutboundTransaction::logRecord(const char *fn) {
    dprintfc(D_STREAM, "%s, fd = %d.\n", fn, stream_ ? stream_->get_fd() : -1);
}
