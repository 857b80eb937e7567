// 143 MoveJob: an administrator moves an idle job to another cluster. The answer (0, -1 for one
// who is no administrator, -2 for an unknown job) goes first; then every step is checked and held
// for the move under "Update Queues", and the move order goes to the job's job queue daemon. A
// refusal after the answer reaches the requester through the request's relay parameters.
#ifndef ZV_CM_MOVEJOBINBOUNDTRANSACTION_H
#define ZV_CM_MOVEJOBINBOUNDTRANSACTION_H

#include <vector>

#include "StepCommand.h"

class ZvMoveJobParms;

class MoveJobInboundTransaction : public StepCommand {
public:
    MoveJobInboundTransaction(ZvStream &s, ZvMachine *m) : StepCommand(s, m) {}
    ~MoveJobInboundTransaction() override;

    int do_command() override;
    int check_step(cmStep *s) override;

    // 0 when every step may move and all are now held for it; -1 or -32 (nothing changed) when
    // not. The caller holds "Update Queues".
    int process_step_list(std::vector<cmStep *> *steps, ZvMoveJobParms *request);

    std::vector<cmStep *> move_steps;
};

#endif
