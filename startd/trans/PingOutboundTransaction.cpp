#include "startd/trans/PingOutboundTransaction.h"

#include <signal.h>

#include "log/dprintf.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

int PingOutboundTransaction::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    status_ = 0;
    if (!starterListens()) return 0;
    stream_->encode();
    if (!stream_->endofrecord(true)) return 0;
    stream_->decode();
    int answer = -1;
    if (!stream_->route(answer) || !stream_->skiprecord()) return 0;
    status_ = 1;
    Startd *s = Startd::theStartd;
    if (s) {
        s->shutdownLock.p();
        s->starterTable.incrShutdownActiveCount();
        s->shutdownLock.v();
    }
    step_->statusLockP(fn);
    step_->processStatus();
    step_->statusLockV(fn);
    return 1;
}

int PingOutboundTransaction::reInit(int) {
    const char *fn = __PRETTY_FUNCTION__;
    if (step_->isTerminated()) {
        step_->statusLockP(fn);
        step_->processStatus();
        step_->statusLockV(fn);
    } else if (step_->starterPid > 1 && ::kill(step_->starterPid, 0) == 0) {
        // There but silent (stopped, say): a second starter would run beside it. The check with
        // the job queue daemon once the ports are open says whether the step still runs here.
        dprintfc(D_ALWAYS,
                 "Step %s: its starter %d did not answer within %d seconds; the step is checked with its "
                 "job queue daemon.\n",
                 step_->id().c_str(), step_->starterPid.load(), StartdStep::kTakeOverPingSeconds);
    } else if (!(step_->stepFlags & StartdStep::STEP_FLAG_RECOVERY)) {
        step_->writeLock(fn);
        step_->recover_starter();
        step_->unlock(fn);
    }
    return 0;
}
