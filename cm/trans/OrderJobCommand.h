// 42: an administrator favours (or unfavours) the steps of a request: a favoured step waits ahead
// of every step that is not. Each step's job queue daemon gets the new flags (4).
#ifndef ZV_CM_ORDERJOBCOMMAND_H
#define ZV_CM_ORDERJOBCOMMAND_H

#include "StepCommand.h"

class OrderJobCommand : public StepCommand {
public:
    enum { FAVOR = 0, UNFAVOR = 1 };
    OrderJobCommand(ZvStream &s, ZvMachine *m) : StepCommand(s, m) {}
    ~OrderJobCommand() override;

    int do_command() override;
    int check_step(cmStep *s) override;
    void process_step(cmStep *s) override;
};

#endif
