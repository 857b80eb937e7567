// 4: tells a step's job queue daemon the step's new flag word (holds and favour). The order holds
// a reference on its step until it is done with.
#ifndef ZV_CM_JOBFLAGSCOMMAND_H
#define ZV_CM_JOBFLAGSCOMMAND_H

#include "fwork/OutboundTransAction.h"

class cmStep;

class JobFlagsCommand : public OutboundTransAction {
public:
    explicit JobFlagsCommand(cmStep *step);
    ~JobFlagsCommand() override;
    int do_command() override;

    // The bits of the flag word that leave the negotiator.
    static constexpr unsigned int kSentFlags = 0x1ffffff;

private:
    cmStep *step_;
};

#endif
