/*
 * Takes a child starter's report that its program could not start and hands the pid and message to
 * the job manager. do_command checks who is calling, reads the pid and then the text, answers 1,
 * and only then calls childStartupFailure. status_ stays 0 on every early return and becomes 1
 * once the acknowledgement has gone out.
 */
#include "starter/trans/StartupFailureInboundTransaction.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "starter/JobMgr.h"
#include "starter/Starter.h"
#include "starter/StarterProcess.h"
#include "stream/ZvStream.h"

int StartupFailureInboundTransaction::do_command() {
    dprintfc(D_ALWAYS, "%s Receiving startup failure message from child starter.\n", Starter::step_id);
    status_ = 0;
    JobMgr *mgr = Starter::theStarter ? Starter::theStarter->jobMgr() : nullptr;
    TransStream *ts = dynamic_cast<TransStream *>(stream_);
    int peer = ts ? ts->peerPid() : -1;
    // The order of the tests matters: a null mgr ends the chain before ownerUid() is called, and a
    // peer of -1, set when the stream is no TransStream, is refused before isBelow() sees it.
    if (!mgr || stream_->uid() != static_cast<int>(mgr->ownerUid()) || peer <= 0 ||
        !StarterProcess::isBelow(peer, getpid())) {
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
