// A parallel step's notices to the execute-node daemon: 116 the master task started, 92 windows
// of a switch adapter could not be cleaned.
#ifndef ZV_STARTER_PARALLELNOTICEOUTBOUNDTRANSACTION_H
#define ZV_STARTER_PARALLELNOTICEOUTBOUNDTRANSACTION_H

#include <vector>

#include "starter/trans/StarterOutboundTransaction.h"
#include "text/zvstring.h"

class MasterTaskStartedOutboundTransaction : public StarterOutboundTransaction {
public:
    enum { NUMBER = 116 };
    MasterTaskStartedOutboundTransaction(const string &step_id, int pid)
        : StarterOutboundTransaction(NUMBER, 10), step_id_(step_id), pid_(pid) {
        routeCodes(5, 4);
    }
    int do_command() override;

private:
    string step_id_;
    int pid_;
};

class SwitchTableFailureOutboundTransaction : public StarterOutboundTransaction {
public:
    enum { NUMBER = 92 };
    SwitchTableFailureOutboundTransaction(const string &adapter, const std::vector<int> &windows)
        : StarterOutboundTransaction(NUMBER, 10), adapter_(adapter), windows_(windows) {
        routeCodes(5, 4);
    }
    int do_command() override;

private:
    string adapter_;
    std::vector<int> windows_;
};

#endif
