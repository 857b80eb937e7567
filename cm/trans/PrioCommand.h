// 38: changes the user priority of the steps of a request, absolutely or by an adjustment, and
// tells each step's job queue daemon (5).
#ifndef ZV_CM_PRIOCOMMAND_H
#define ZV_CM_PRIOCOMMAND_H

#include "StepCommand.h"

class PrioCommand : public StepCommand {
public:
    PrioCommand(ZvStream &s, ZvMachine *m) : StepCommand(s, m) {}
    ~PrioCommand() override;

    int do_command() override;
    int check_step(cmStep *s) override;
    void process_step(cmStep *s) override;
    // The new user priority: the value, or the value added to current; held to 0..100.
    int calc_new_prio(int current) const;

    // 1 unless the latest permission check refused; a request none of whose steps reached the
    // check refused nothing and is answered 0.
    int permitted = 1;
};

#endif
