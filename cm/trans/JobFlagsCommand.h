// 4: tells a step's job queue daemon the step's new flag word (holds and favour), and with it, when
// an administrator's preemption or resume changed it, the step's preempt mark. The order keeps
// the step's id and what it sends as they were when it was built (under the step's lock), never
// the step: a step can be gone while its order still waits for its daemon.
#ifndef ZV_CM_JOBFLAGSCOMMAND_H
#define ZV_CM_JOBFLAGSCOMMAND_H

#include "OutboundStepTransAction.h"
#include "text/zvstring.h"

class cmStep;

class JobFlagsCommand : public OutboundStepTransAction {
public:
    // The caller holds the step's lock. with_mark: the step's user_preempted goes too.
    explicit JobFlagsCommand(cmStep *step, bool with_mark = false);
    int do_command() override;

    // The bits of the flag word that leave the negotiator.
    static constexpr unsigned int kSentFlags = 0x1ffffff;

private:
    string step_id_;
    int flags_;
    int mark_;  // -1: not sent
};

#endif
