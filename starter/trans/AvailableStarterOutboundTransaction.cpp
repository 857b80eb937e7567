/*
 * Sends the process id as one record and, only if that went out, turns the stream round to read a
 * one-integer answer into refused_.
 */
#include "starter/trans/AvailableStarterOutboundTransaction.h"

#include <unistd.h>

#include <cerrno>

#include "log/dprintf.h"
#include "stream/ZvStream.h"

int AvailableStarterOutboundTransaction::do_command() {
    routeCodes(5, 4);
    int pid = static_cast<int>(getpid());
    dprintfc(D_ALWAYS, "Sending starter pid %d.\n", pid);
    stream_->encode();
    status_ = stream_->route(pid) && stream_->endofrecord(true) ? 1 : 0;
    logRecord("AvailableStarterOutboundTransaction::do_command endofrecord");
    if (!status_) {
        dprintfc(D_ALWAYS, " could not send Starter Pid %d, errno=%d.\n", pid, errno);
        return status_;
    }
    stream_->decode();
    int answer = 1;
    // A missing or unreadable answer leaves refused_ false and status_ at 1.
    if (stream_->route(answer) && stream_->skiprecord()) refused_ = answer == 0;
    return status_;
}
