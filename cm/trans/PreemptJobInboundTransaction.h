// 95 PreemptJob: an administrator preempts running work by a method (suspend, vacate, remove,
// system hold, user hold) or resumes work an administrator suspended. A sender who is no
// administrator is answered -1 at once; otherwise the steps are selected by users (and hosts),
// hosts, or jobs and steps, each is acted on under "Update Queues", and the answer waits (bounded)
// until the job queue daemons have stored what was ordered: done, or not confirmed with a line
// that says so.
#ifndef ZV_CM_PREEMPTJOBINBOUNDTRANSACTION_H
#define ZV_CM_PREEMPTJOBINBOUNDTRANSACTION_H

#include "StepCommand.h"

class PreemptJobInboundTransaction : public StepCommand {
public:
    PreemptJobInboundTransaction(ZvStream &s, ZvMachine *m) : StepCommand(s, m) {}
    ~PreemptJobInboundTransaction() override;

    int do_command() override;
    int check_step(cmStep *s) override;
    void process_step(cmStep *s) override;

    int preempt_type = 0;
    int preempt_method = 0;
};

#endif
