// Transaction 90: a step has run past a wall-clock limit. The central manager sends it to the
// execute-node daemon of the step's first machine, and that daemon sends the same to the central
// manager. Payload: the step id (string), the limit kind (int); the answer is one int, whose value
// is not used.
#ifndef ZV_FWORK_STEPLIMITOUTBOUNDTRANSACTION_H
#define ZV_FWORK_STEPLIMITOUTBOUNDTRANSACTION_H

#include <atomic>

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class StepLimitOutboundTransaction : public OutboundTransAction {
public:
    enum { NUMBER = 90 };
    enum LimitKind { HARD_WALL_CLOCK = 2, SOFT_WALL_CLOCK = 3 };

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
