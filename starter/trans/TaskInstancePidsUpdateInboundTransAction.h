// 122 on the child socket: the task daemon tells the process ids of the step's task instances.
// Only the job owner, from a process below this starter, may send it; the count is bounded by
// the step's instances.
#ifndef ZV_STARTER_TASKINSTANCEPIDSUPDATEINBOUNDTRANSACTION_H
#define ZV_STARTER_TASKINSTANCEPIDSUPDATEINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class TaskInstancePidsUpdateInboundTransAction : public InboundTransAction {
public:
    TaskInstancePidsUpdateInboundTransAction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;
};

#endif
