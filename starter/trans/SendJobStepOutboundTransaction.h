// 88: asks the execute-node daemon (5.4) or the job queue daemon (5.2) for the step's job.
#ifndef ZV_STARTER_SENDJOBSTEPOUTBOUNDTRANSACTION_H
#define ZV_STARTER_SENDJOBSTEPOUTBOUNDTRANSACTION_H

#include "starter/trans/StarterOutboundTransaction.h"
#include "text/zvstring.h"

class Job;

class SendJobStepOutboundTransaction : public StarterOutboundTransaction {
public:
    enum { NUMBER = 88 };
    // The job is filled by the answer; the caller keeps it.
    SendJobStepOutboundTransaction(Job *job, const string &step_id)
        : StarterOutboundTransaction(NUMBER, 3), job_(job), step_id_(step_id) {}
    int do_command() override;

private:
    Job *job_;
    string step_id_;
};

#endif
