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
    bool found = lookup() && s;
    if (found && step_->starterPid <= 0) {
        // Before the step has its starter the order has nowhere to go (the job queue daemon sends
        // it only once every node is ready): refused, and the step's queue to its starter is not
        // made for a starter it does not have yet.
        dprintfc(D_ALWAYS, "EXEC_START: Step %s has no starter yet; the order is refused.\n",
                 stepId_.c_str());
    } else if (found) {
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
