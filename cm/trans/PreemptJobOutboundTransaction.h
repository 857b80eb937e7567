// 95 and 96 to a job queue daemon: preempt a step (its id, the id of the step it makes room for,
// empty when an administrator preempts it, and whether an administrator did) or resume it. Each
// keeps what it sends, copied when the order is built, never the step. The daemon answers once it
// has stored the change.
#ifndef ZV_CM_PREEMPTJOBOUTBOUNDTRANSACTION_H
#define ZV_CM_PREEMPTJOBOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"
#include "text/zvstring.h"

class cmStep;

class PreemptJobOutboundTransaction : public OutboundStepTransAction {
public:
    explicit PreemptJobOutboundTransaction(cmStep *s);
    int do_command() override;

private:
    string step_id_;
    string preempted_by_;
    int by_administrator_;
};

class ResumeJobOutboundTransaction : public OutboundStepTransAction {
public:
    explicit ResumeJobOutboundTransaction(cmStep *s);
    int do_command() override;

private:
    string step_id_;
};

#endif
