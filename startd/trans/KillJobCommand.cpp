#include "startd/trans/KillJobCommand.h"

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"

int KillJobCommand::do_command() {
    if (!readStepId("TERMINATE_JOB: Cannot read sid\n") || !endRequest()) return 0;
    Startd *s = Startd::theStartd;
    ZvMachineConfig *mc = ZvConfig::localMachine();
    StatusFile f(stepId_, mc ? mc->execute_dir : string());
    if (!answer(f.fileExists() == 1 ? 1 : 0))
        dprintfx(D_ALWAYS, 0, "TERMINATE_JOB: Job %s Cannot send ack. errno = %d\n", stepId_.c_str(), errno);
    status_ = 1;
    if (s) s->starterTable.terminate_job(1, stepId_);
    return 1;
}
