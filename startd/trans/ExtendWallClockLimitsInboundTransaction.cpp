#include "startd/trans/ExtendWallClockLimitsInboundTransaction.h"

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"

int ExtendWallClockLimitsInboundTransaction::do_command() {
    if (!readStepId("EXTEND_WALLCLOCK_LIMIT: Cannot read step_id")) return 0;
    long long incSec = 0;
    int incHard = 0, incSoft = 0;
    if (!stream_->route(incSec)) {
        dprintfc(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Cannot read inc_sec\n");
        status_ = 0;
        return 0;
    }
    if (!readInt(incHard)) {
        dprintfc(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Cannot read inc_hard\n");
        status_ = 0;
        return 0;
    }
    if (!readInt(incSoft)) {
        dprintfc(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Cannot read inc_soft\n");
        status_ = 0;
        return 0;
    }
    if (!endRequest()) return 0;
    status_ = 1;
    if (!lookup()) {
        dprintfc(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Unable to locate job data for step %s.\n",
                 stepId_.c_str());
        return 1;
    }
    dprintfc(D_STARTD, "EXTEND_WALLCLOCK_LIMIT: received modify order for %s\n", stepId_.c_str());
    step_->writeLock("EXTEND_WALLCLOCK_LIMIT");
    step_->adjustWallClock(incSec, incHard, incSoft);
    step_->unlock("EXTEND_WALLCLOCK_LIMIT");
    return 1;
}
