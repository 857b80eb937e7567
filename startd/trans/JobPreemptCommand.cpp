#include "startd/trans/JobPreemptCommand.h"

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"

int JobPreemptCommand::do_command() {
    if (!readStepId("JOB_PREEMPT: Cannot read step_id") || !endRequest()) return 0;
    status_ = 1;
    if (!lookup()) {
        dprintfc(D_ALWAYS, "JOB_PREEMPT: Unable to locate job data for step %s.\n", stepId_.c_str());
        return 1;
    }
    dprintfc(D_STARTD, "JOB_PREEMPT: received preemption order for %s\n", stepId_.c_str());
    step_->writeLock("JOB_PREEMPT");
    step_->preempt();
    step_->unlock("JOB_PREEMPT");
    // After the step's lock: the usage pass takes the process table's lock first.
    Startd::theStartd->starterTable.recordAcctingEvent(step_, "preempt_start");
    return 1;
}
