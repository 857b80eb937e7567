/*
 * Sends the step's id as a one-field record and reads no answer, so a status of 1 means that the
 * record was written, not that the node acted on it. A failed write leaves the status at 0, and
 * reInit decides whether the order gets another try.
 */
#include "RmStartdFilesOutboundTransaction.h"

#include <cerrno>

#include "ScheddStep.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

int RmStartdFilesOutboundTransaction::do_command() {
    const string &id = step_->id();
    string dest = getQueueMachineName();
    dprintfx(D_SCHEDD, 0, "REMOVE_STARTD_FILES: Step %s sending transaction to Startd on %s.\n", id.c_str(),
             dest.c_str());
    stream_->encode();
    string sid = id;
    if (!stream_->route(sid)) {
        dprintfx(D_ALWAYS, 0, "REMOVE_STARTD_FILES: Step %s cannot send id to %s. errno = %d.\n", id.c_str(),
                 dest.c_str(), errno);
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "REMOVE_STARTD_FILES: Step %s cannot send transaction to %s. errno = %d.\n",
                 id.c_str(), dest.c_str(), errno);
        return status_ = 0;
    }
    dprintfx(D_SCHEDD, 0, "REMOVE_STARTD_FILES: Step %s successfully sent transaction to Startd on %s.\n",
             id.c_str(), dest.c_str());
    return status_ = 1;
}

int RmStartdFilesOutboundTransaction::reInit(int) {
    // With the limit of 3 from the constructor, the first three calls raise the count to 1, 2 and
    // 3 and allow another try; the fourth makes it 4, logs that number and gives up.
    if (++retry_count_ <= retry_limit_) return 1;
    dprintfx(D_ALWAYS, 0,
             "Tried to send \"remove startd files\" transaction for step %1$s to Startd on %2$s %3$d times. "
             "Giving up.\n",
             step_->id().c_str(), getQueueMachineName().c_str(), retry_count_);
    return 0;
}
