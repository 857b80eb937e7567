// 117 to the execute-node daemon: the step's tasks have ended on this node.
#ifndef ZV_STARTER_USERTASKSTERMINATEDOUTBOUNDTRANSACTION_H
#define ZV_STARTER_USERTASKSTERMINATEDOUTBOUNDTRANSACTION_H

#include "starter/trans/StarterOutboundTransaction.h"
#include "text/zvstring.h"

class UserTasksTerminatedOutboundTransaction : public StarterOutboundTransaction {
public:
    enum { NUMBER = 117 };
    explicit UserTasksTerminatedOutboundTransaction(const string &step_id)
        : StarterOutboundTransaction(NUMBER, 10), step_id_(step_id) {
        routeCodes(5, 4);
    }
    int do_command() override;

private:
    string step_id_;
};

#endif
