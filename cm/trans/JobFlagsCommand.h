// 4: tells a step's job queue daemon the step's new flag word (holds and favour). The order keeps
// the step's id and the word as they were when it was built (under the step's lock), never the
// step: a step can be gone while its order still waits for its daemon.
#ifndef ZV_CM_JOBFLAGSCOMMAND_H
#define ZV_CM_JOBFLAGSCOMMAND_H

#include "OutboundStepTransAction.h"
#include "text/zvstring.h"

class cmStep;

class JobFlagsCommand : public OutboundStepTransAction {
public:
    // The caller holds the step's lock.
    explicit JobFlagsCommand(cmStep *step);
    int do_command() override;

    // The bits of the flag word that leave the negotiator.
    static constexpr unsigned int kSentFlags = 0x1ffffff;

private:
    string step_id_;
    int flags_;
};

#endif
