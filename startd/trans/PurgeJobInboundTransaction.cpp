/*
 * Notes a port and the sending machine's name on a step, then ends the step or, if it has already
 * terminated, processes its status again. The whole request is read before the lookup, and the
 * answer (1 found, 0 not) goes out before the step is touched.
 */
#include "startd/trans/PurgeJobInboundTransaction.h"

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"

int PurgeJobInboundTransaction::do_command() {
    if (!readStepId("PURGE_JOB: Cannot read sid")) return 0;
    int port = 0;
    if (!readInt(port)) {
        dprintfc(D_ALWAYS, "PURGE_JOB: Cannot read port\n");
        status_ = 0;
        return 0;
    }
    if (!endRequest()) return 0;
    // The purge program takes over the steps of a job queue daemon that is gone: any sender.
    lookup(false);
    // A failed answer is only logged; the order is still carried out.
    if (!answer(found() ? 1 : 0))
        dprintfc(D_ALWAYS, "TERMINATE_JOB: Job %s Cannot send ack. errno = %d\n", stepId_.c_str(), errno);
    status_ = 1;
    if (!found()) return 1;
    // Set before either branch below, so the ending of the step already finds port and host.
    step_->writeLock("PurgeJob");
    step_->purgePort = port;
    step_->purgeHost = machine_ ? machine_->name() : string();
    step_->unlock("PurgeJob");
    Startd *s = Startd::theStartd;
    if (step_->isTerminated()) {
        step_->statusLockP("PurgeJob");
        step_->processStatus();
        step_->statusLockV("PurgeJob");
    } else if (s) {
        s->starterTable.terminate_job(1, stepId_);
    }
    return 1;
}
