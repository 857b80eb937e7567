/*
 * Receives a count and that many process ids, acknowledges them with 1 and passes them to the job
 * manager. A sender that fails the checks, or a count out of range, is answered with -1 and
 * nothing is updated. status_ is 1 after either outcome and 0 when a read or the acknowledgement
 * fails.
 */
#include "starter/trans/TaskInstancePidsUpdateInboundTransAction.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "starter/JobMgr.h"
#include "starter/ParallelMgr.h"
#include "starter/Starter.h"
#include "starter/StarterProcess.h"
#include "stream/ZvStream.h"

int TaskInstancePidsUpdateInboundTransAction::do_command() {
    dprintfc(D_ALWAYS, "%s Receiving task instance update from tkd.\n", Starter::step_id);
    status_ = 0;
    JobMgr *mgr = Starter::theStarter ? Starter::theStarter->jobMgr() : nullptr;
    TransStream *ts = dynamic_cast<TransStream *>(stream_);
    int peer = ts ? ts->peerPid() : -1;
    // Called both before and after the count has been read: skiprecord() drops whatever is left of
    // the request before the stream turns to sending the -1.
    auto refuse = [&](const char *why) {
        dprintfc(D_ALWAYS, "%s Task instance update from uid %d pid %d refused: %s\n", Starter::step_id,
                 stream_->uid(), peer, why);
        stream_->decode();
        stream_->skiprecord();
        stream_->encode();
        int no = -1;
        stream_->route(no);
        stream_->endofrecord(true);
        return status_ = 1;
    };
    if (!mgr || stream_->uid() != static_cast<int>(mgr->ownerUid()) || peer <= 0 ||
        !StarterProcess::isBelow(peer, getpid()))
        return refuse("not a process of this step");
    auto *pm = dynamic_cast<ParallelMgr *>(mgr);
    // A manager that is no ParallelMgr counts as one instance, so it accepts 0 or 1 ids; with four
    // instances, 0 to 4 pass and 5 is refused.
    int limit = pm ? pm->instanceCount() : 1;
    stream_->decode();
    int n = 0;
    if (!stream_->route(n)) {
        dprintfc(D_ALWAYS, "%s Could not receive process id from tkd, errno=%d.\n", Starter::step_id, errno);
        return status_;
    }
    // Has to come before the vector is sized, since a negative count cast to size_t would ask for
    // an enormous allocation.
    if (n < 0 || n > limit) return refuse("more process ids than the step has task instances");
    std::vector<int> pids(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        if (!stream_->route(pids[i])) {
            dprintfc(D_ALWAYS, "%s Could not receive process id from tkd, errno=%d.\n", Starter::step_id,
                     errno);
            return status_;
        }
    stream_->skiprecord();
    stream_->encode();
    int one = 1;
    if (!stream_->route(one) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s Could not send acknowledgement tp tkd, errno=%d.\n", Starter::step_id, errno);
        return status_;
    }
    string list;
    for (int i = 0; i < n; i++) list += string::format(" Task[%d]=%d", i, pids[i]);
    dprintfc(D_ALWAYS, "%s Received task instance pids %s from tkd.\n", Starter::step_id, list.c_str());
    mgr->updateTaskPids(pids.data(), n);
    return status_ = 1;
}
