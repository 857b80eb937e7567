#include "startd/trans/JobPreemptCommand.h"

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"

int JobPreemptCommand::do_command() {
    if (!readStepId("JOB_PREEMPT: Cannot read step_id\n") || !endRequest()) return 0;
    status_ = 1;
    dprintfx(D_ALWAYS, 0, "JOB_PREEMPT: Unable to locate job data for step %s.\n", stepId_.c_str());
    return 1;
}
