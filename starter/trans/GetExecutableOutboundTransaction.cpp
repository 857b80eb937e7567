#include "starter/trans/GetExecutableOutboundTransaction.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/dprintf.h"
#include "starter/Starter.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"
#include "stream/ZvStream.h"

int GetExecutableOutboundTransaction::do_command() {
    dprintfc(D_ALWAYS, "%s Sending request for executable to Schedd\n", Starter::step_id);
    status_ = 0;
    stream_->encode();
    string id = step_id_;
    if (!stream_->route(id) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s GetExecutable failed, could not send job step id to Schedd, errno=%d.\n",
                 Starter::step_id, errno);
        return status_;
    }
    stream_->decode();
    int found = 0;
    if (!stream_->route(found) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "%s Could not receive ack of step id from the Schedd, errno=%d.\n",
                 Starter::step_id, errno);
        return status_;
    }
    if (!found) {
        dprintfc(D_ALWAYS, "%s Schedd could not locate executable for step, %s.\n", Starter::step_id,
                 step_id_.c_str());
        return status_;
    }
    // A retry starts the file again.
    if (fd_ < 0 || ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        int e = fd_ < 0 ? EBADF : errno;
        if (error_)
            *error_ = string::format("%s: Cannot open file %s in mode %o. errno=%d [%s]\n", dprintf_command(),
                                     path_.c_str(), 0x41, e, strerror(e));
        return status_;
    }
    FileDesc *fd = new FileDesc(dup(fd_));
    dprintfc(D_FULLDEBUG, "%s Opened executable file, %s\n", Starter::step_id, path_.c_str());
    NetFile nf(path_, fd, stream_);
    long long got = nf.receive();
    delete fd;
    if (got < 0) {
        dprintfc(D_ALWAYS, "%s Error receiving executable file, errno =%d.\n", Starter::step_id, errno);
        return status_;
    }
    dprintfc(D_FULLDEBUG, "%s Received executable file, received %d bytes.\n", Starter::step_id,
             static_cast<int>(got));
    stream_->skiprecord();
    status_ = 1;
    return status_;
}
