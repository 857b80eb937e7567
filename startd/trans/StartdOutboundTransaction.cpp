/*
 * Ties an outbound transaction to its step by a counted reference and lets derived classes check
 * who is listening before they send. starterListens asks the kernel for the peer's credentials, so
 * it needs a connected Unix socket.
 */
#include "startd/trans/StartdOutboundTransaction.h"

#include <sys/socket.h>

#include "log/dprintf.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

StartdOutboundTransaction::StartdOutboundTransaction(int number, SocketType type, StartdStep *step)
    : OutboundTransAction(number, type), step_(step) {
    if (step_) step_->getRef("StartdOutboundTransaction");
}

StartdOutboundTransaction::~StartdOutboundTransaction() {
    if (step_) step_->relRef("~StartdOutboundTransaction");
}

bool StartdOutboundTransaction::starterListens() {
    int fd = stream_ ? stream_->get_fd() : -1;
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // A missing stream or a failed query gives false without a log line; only a real mismatch is
    // logged.
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    if (cred.uid == 0 && step_ && cred.pid == step_->starterPid) return true;
    dprintfc(D_ALWAYS,
             "%s: the listener on the socket of step %s is process %d of user %d, not its starter %d\n",
             __PRETTY_FUNCTION__, step_ ? step_->id().c_str() : "?", static_cast<int>(cred.pid),
             static_cast<int>(cred.uid), step_ ? step_->starterPid.load() : -1);
    return false;
}
