#include "starter/trans/StartupFailureInboundTransaction.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "starter/JobMgr.h"
#include "starter/Starter.h"
#include "stream/ZvStream.h"

namespace {

// Whether pid is a process below this one.
bool below(pid_t pid) {
    pid_t self = getpid();
    for (int depth = 0; depth < 64 && pid > 1; depth++) {
        char path[64], buf[512];
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE *f = fopen(path, "re");
        if (!f) return false;
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = 0;
        char *rp = strrchr(buf, ')');
        int ppid = 0;
        char state;
        if (!rp || sscanf(rp + 1, " %c %d", &state, &ppid) != 2) return false;
        if (ppid == self) return true;
        pid = ppid;
    }
    return false;
}

}  // namespace

int StartupFailureInboundTransaction::do_command() {
    dprintfc(D_ALWAYS, "%s Receiving startup failure message from child starter.\n", Starter::step_id);
    status_ = 0;
    JobMgr *mgr = Starter::theStarter ? Starter::theStarter->jobMgr() : nullptr;
    TransStream *ts = dynamic_cast<TransStream *>(stream_);
    int peer = ts ? ts->peerPid() : -1;
    if (!mgr || stream_->uid() != static_cast<int>(mgr->ownerUid()) || peer <= 0 || !below(peer)) {
        dprintfc(D_ALWAYS, "%s Startup failure report from uid %d pid %d refused: not a child of this step\n",
                 Starter::step_id, stream_->uid(), peer);
        return status_;
    }
    stream_->decode();
    int pid = 0;
    string msg;
    if (!stream_->route(pid)) {
        dprintfc(D_ALWAYS, "%s Could not receive process id from child Starter, errno=%d.\n",
                 Starter::step_id, errno);
        return status_;
    }
    if (!stream_->route(msg)) {
        dprintfc(D_ALWAYS, "%s Could not receive startup error message from child Starter, errno=%d.\n",
                 Starter::step_id, errno);
        return status_;
    }
    stream_->skiprecord();
    stream_->encode();
    int one = 1;
    if (!stream_->route(one) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s Could not send acknowledgement child Starter, errno=%d.\n", Starter::step_id,
                 errno);
        return status_;
    }
    status_ = 1;
    dprintfc(D_FULLDEBUG, "%s Received startup failure message from child starter, pid=%d.\n",
             Starter::step_id, pid);
    mgr->childStartupFailure(pid, msg);
    return status_;
}
