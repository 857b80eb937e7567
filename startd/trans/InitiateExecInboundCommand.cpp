#include "startd/trans/InitiateExecInboundCommand.h"

#include <cerrno>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/StartdStep.h"
#include "startd/trans/StarterOrderOutboundTransaction.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"

int InitiateExecInboundCommand::do_command() {
    if (!readStepId("EXEC_START: Cannot read Step id.", true) || !endRequest()) return 0;
    dprintfc(D_STARTD, "EXEC_START: received START_FRGN_EXECUTABLE from schedd for job %s.\n",
             stepId_.c_str());
    int a = -1;
    Startd *s = Startd::theStartd;
    if (lookup() && s) {
        a = 1;
        step_->unixStreamQueue()->enQueue(new StarterOrderOutboundTransaction(64, step_), s->machine());
    } else {
        dprintfc(D_ALWAYS, "EXEC_START: Unable to locate job data for step %s. Can't contact starter.\n",
                 stepId_.c_str());
    }
    if (!answer(a)) dprintfc(D_ALWAYS, "EXEC_START: Can't send ack. errno = %d\n", errno);
    status_ = 1;
    return 1;
}
