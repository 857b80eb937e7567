#include "startd/trans/JobResumeCommand.h"

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"

int JobResumeCommand::do_command() {
    if (!readStepId("JOB_RESUME: Cannot read step_id") || !endRequest()) return 0;
    status_ = 1;
    if (!lookup()) {
        dprintfc(D_ALWAYS, "JOB_RESUME: Unable to locate job data for step %s.\n", stepId_.c_str());
        return 1;
    }
    dprintfc(D_STARTD, "JOB_RESUME: received resume order for %s\n", stepId_.c_str());
    step_->writeLock("JOB_RESUME");
    step_->unpreempt();
    step_->unlock("JOB_RESUME");
    // After the step's lock: the usage pass takes the process table's lock first.
    Startd::theStartd->starterTable.recordAcctingEvent(step_, "preempt_end");
    return 1;
}
