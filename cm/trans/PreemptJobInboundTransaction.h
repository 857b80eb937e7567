// 95 PreemptJob: an administrator preempts running work by a method (suspend, vacate, remove,
// system hold, user hold) or resumes work an administrator suspended. The answer (0, or -1 for a
// sender who is no administrator) goes before any lock is taken; the steps are then selected by
// users (and hosts), hosts, or jobs and steps, and each is acted on under "Update Queues".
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
