#include "startd/trans/VerifyJobCommand.h"

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"
#include "util/zvtime.h"

namespace {

string timeText(int t) {
    if (t == 0) return string("UNKNOWN");
    char buf[NLS_TIME_BUFSIZE];
    return string(NLS_Time_r(buf, t));
}

}  // namespace

int VerifyJobCommand::do_command() {
    if (!readStepId("VERIFY_JOB: Cannot read step id\n")) return 0;
    int dispatch = 0;
    if (!readInt(dispatch)) {
        dprintfx(D_ALWAYS, 0, "VERIFY_JOB: Cannot read dispatch time for step %s\n", stepId_.c_str());
        status_ = 0;
        return 0;
    }
    if (!endRequest()) return 0;
    int a = 0;
    if (hasTerminatedRecord()) {
        int recorded = 0;
        StatusFile f(terminatedRecord());
        if (f.restore(StatusFile::DISPATCH_TIME, recorded) == 0 && recorded == dispatch) a = 2;
    }
    if (!answer(a)) {
        dprintfx(D_ALWAYS, 0, "VERIFY_JOB: Job %s Cannot send ack. errno = %d\n", stepId_.c_str(), errno);
        return 0;
    }
    if (a == 2) {
        // Passing the final status on again comes with the step's recovery.
        dprintfx(D_ALWAYS, 0, "VERIFY_JOB: Step %s has ended here; its final status stays in %s\n",
                 stepId_.c_str(), terminatedRecord().c_str());
        return 1;
    }
    dprintfx(D_ALWAYS, 0, "VERIFY_JOB: Step %s (dispatched at %s) not found.\n", stepId_.c_str(),
             timeText(dispatch).c_str());
    return 1;
}
