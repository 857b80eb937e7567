#include "startd/trans/VacateJobCommand.h"

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"

int VacateJobCommand::do_command() {
    if (!readStepId("VACATE_JOB: Can't receive sid") || !endRequest()) return 0;
    stream_->encode();
    int one = 1;
    if (!stream_->route(one)) {
        dprintfc(D_ALWAYS, "VACATE_JOB: Job %s Can't send ack. errno = %d\n", stepId_.c_str(), errno);
        status_ = 0;
        return 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "VACATE_JOB: Job %s Cannot send ack. errno = %d\n", stepId_.c_str(), errno);
        status_ = 0;
        return 0;
    }
    status_ = 1;
    dprintfc(D_STARTD, "VACATE_JOB: Received vacate order for step %s.\n", stepId_.c_str());
    Startd *s = Startd::theStartd;
    if (lookup() && s) {
        s->starterTable.vacate_order(step_);
        return 1;
    }
    dprintfc(D_ALWAYS, "VACATE_JOB: Step %s can not be found in the Starter table.\n", stepId_.c_str());
    if (s && hasTerminatedRecord()) s->reconstruct_terminated_step(terminatedRecord());
    return 1;
}
