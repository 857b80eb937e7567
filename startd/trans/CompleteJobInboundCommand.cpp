#include "startd/trans/CompleteJobInboundCommand.h"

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

int CompleteJobInboundCommand::do_command() {
    if (!readStepId("COMPLETE_JOB: Cannot read Step id.", true) || !endRequest()) return 0;
    dprintfc(D_STARTD, "COMPLETE_JOB: received transaction from schedd for step %s.\n", stepId_.c_str());
    int a = 0;
    if (lookup()) {
        a = 1;
    } else if (hasTerminatedRecord()) {
        a = 2;
        dprintfc(D_ALWAYS, "COMPLETE_JOB: Step %s has already terminated.\n", stepId_.c_str());
    } else {
        dprintfc(D_ALWAYS, "COMPLETE_JOB: Unable to locate job data for step %s.\n", stepId_.c_str());
    }
    if (!answer(a)) dprintfc(D_ALWAYS, "EXEC_START: Can't send ack. errno = %d\n", errno);
    status_ = 1;
    Startd *s = Startd::theStartd;
    if (a == 1 && s) {
        // The job has ended: a starter that does not take its end within a short bound (stopped,
        // hung) is ended by the order's give-up, not after the stream's whole time-out.
        MachineQueue *q = step_->unixStreamQueue();
        q->setPeerTimeout(StartdStep::kCompletionOrderSeconds);
        q->enQueue(new StarterOrderOutboundTransaction(89, step_), s->machine());
    } else if (a == 2 && s)
        s->reconstruct_terminated_step(terminatedRecord());
    return 1;
}
