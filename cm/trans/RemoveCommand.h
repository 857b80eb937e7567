// 39: removes the steps of a request. Each step becomes Remove Pending and its job queue daemon
// gets the terminate order; the daemon carries the removal out and reports it.
#ifndef ZV_CM_REMOVECOMMAND_H
#define ZV_CM_REMOVECOMMAND_H

#include "StepCommand.h"

class RemoveCommand : public StepCommand {
public:
    RemoveCommand(ZvStream &s, ZvMachine *m) : StepCommand(s, m) {}

    int do_command() override;
    int check_step(cmStep *s) override;
    void process_step(cmStep *s) override;

    // 1 unless the latest permission check refused; a request none of whose steps reached the
    // check refused nothing and is answered 0.
    int permitted = 1;

private:
    string message_;
};

#endif
