#include "startd/trans/KillJobCommand.h"

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"

int KillJobCommand::do_command() {
    if (!readStepId("TERMINATE_JOB: Cannot read sid") || !endRequest()) return 0;
    Startd *s = Startd::theStartd;
    ZvMachineConfig *mc = ZvConfig::localMachine();
    StatusFile f(stepId_, mc ? mc->execute_dir : string());
    // A step of another job queue daemon is not the sender's to kill.
    StartdStep *held = s ? s->starterTable.getEntry(stepId_) : nullptr;
    bool other = false;
    if (held) {
        held->relRef("KillJob");
        other = !lookup();
    }
    if (!answer(!other && f.fileExists() == 1 ? 1 : 0))
        dprintfc(D_ALWAYS, "TERMINATE_JOB: Job %s Cannot send ack. errno = %d\n", stepId_.c_str(), errno);
    status_ = 1;
    if (s && !other) s->starterTable.terminate_job(1, stepId_);
    return 1;
}
