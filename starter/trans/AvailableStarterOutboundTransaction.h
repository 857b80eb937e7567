// 129 to the execute-node daemon: a prestarted starter announces its process id. The daemon
// answers 0 when it does not list the starter (no answer counts as taken).
#ifndef ZV_STARTER_AVAILABLESTARTEROUTBOUNDTRANSACTION_H
#define ZV_STARTER_AVAILABLESTARTEROUTBOUNDTRANSACTION_H

#include "starter/trans/StarterOutboundTransaction.h"

class AvailableStarterOutboundTransaction : public StarterOutboundTransaction {
public:
    enum { NUMBER = 129 };
    AvailableStarterOutboundTransaction() : StarterOutboundTransaction(NUMBER, 3) {}
    int do_command() override;
    bool refused() const { return refused_; }

private:
    bool refused_ = false;
};

#endif
