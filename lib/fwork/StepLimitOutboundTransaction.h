// Transaction 90: a step has run past a wall-clock limit. The central manager sends it to the
// execute-node daemon of the step's first machine, and that daemon sends the same to the central
// manager. Payload: the step id (string), the limit kind (int); the answer is one int: to the
// central manager's order the node's answer is not used; the central manager answers a node's report
// with one of Ack.
#ifndef ZV_FWORK_STEPLIMITOUTBOUNDTRANSACTION_H
#define ZV_FWORK_STEPLIMITOUTBOUNDTRANSACTION_H

#include <atomic>

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class StepLimitOutboundTransaction : public OutboundTransAction {
public:
    enum { NUMBER = 90 };
    enum LimitKind { HARD_WALL_CLOCK = 2, SOFT_WALL_CLOCK = 3 };
    // The central manager's answer to a node's report: taken for the step (its order follows); the
    // step is not held; not ready (just started, a job queue daemon's jobs still to come); refused
    // (the sender is not the node that acts for the step).
    enum Ack { ACK_NOT_HELD = 0, ACK_TAKEN = 1, ACK_REFUSED = -1, ACK_NOT_READY = -2 };

    StepLimitOutboundTransaction(int limit_kind, const string &step_id)
        : OutboundTransAction(NUMBER, SOCKET_STREAM), limit_kind_(limit_kind), step_id_(step_id) {}
    ~StepLimitOutboundTransaction() override {}

    int do_command() override;
    int limitKind() const { return limit_kind_; }
    const string &stepId() const { return step_id_; }
    // The answer read on the last attempt; -1 when none arrived. The queue's thread sets it while
    // the sender may look.
    int ack() const { return ack_.load(); }

private:
    int limit_kind_;
    string step_id_;
    std::atomic<int> ack_{-1};
};

#endif
