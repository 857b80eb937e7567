// 129 to the execute-node daemon: a prestarted starter announces its process id.
#ifndef ZV_STARTER_AVAILABLESTARTEROUTBOUNDTRANSACTION_H
#define ZV_STARTER_AVAILABLESTARTEROUTBOUNDTRANSACTION_H

#include "starter/trans/StarterOutboundTransaction.h"

class AvailableStarterOutboundTransaction : public StarterOutboundTransaction {
public:
    enum { NUMBER = 129 };
    AvailableStarterOutboundTransaction() : StarterOutboundTransaction(NUMBER, 3) {}
    int do_command() override;
};

#endif
