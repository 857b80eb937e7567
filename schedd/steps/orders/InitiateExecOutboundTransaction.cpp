#include "InitiateExecOutboundTransaction.h"

#include "JmDaemon.h"
#include "ScheddStep.h"
#include "log/dprintf.h"

int InitiateExecOutboundTransaction::do_command() {
    dprintfx(D_SCHEDD, 0, "EXEC_START: Step %s transmitting to Startd.\n", step_->id().c_str());
    int answer = 0;
    if (!writeId() || !readAnswer(answer)) return status_ = 0;
    status_ = 1;
    if (answer < 0) {
        dprintfx(D_ALWAYS, 0,
                 "EXEC_START: Step %s Startd unable to process exec start on %s. Vacating job step.\n",
                 step_->id().c_str(), targetName().c_str());
        std::lock_guard<StepLock> g(step_->stepLock());
        JmDaemon::theJmDaemon->vacateStep(step_);
    }
    return status_;
}

void InitiateExecOutboundTransaction::cancel_requeue() {
    dprintfx(D_ALWAYS, 0, "EXEC_START: Rejecting job step %s.\n", step_->id().c_str());
    JmDaemon::theJmDaemon->purgeReject(step_, index_);
}
