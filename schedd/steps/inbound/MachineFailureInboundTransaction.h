// 2 from the central manager: machines that failed while a step ran on them. Their statuses are
// marked ended (14), stored, and the step state machine reacts as to a report.
#ifndef ZV_SCHEDD_MACHINEFAILUREINBOUNDTRANSACTION_H
#define ZV_SCHEDD_MACHINEFAILUREINBOUNDTRANSACTION_H

#include <vector>

#include "InboundCmTransAction.h"

class ScheddStep;
class Status;

class MachineFailureInboundTransaction : public InboundCmTransAction {
public:
    MachineFailureInboundTransaction(ZvStream &s, ZvMachine *m) : InboundCmTransAction(s, m) {}
    int do_command() override;

private:
    int saveOldState();
    int updateStatusObjects();
    void undo();
    string step_id_;
    ScheddStep *step_ = nullptr;
    ZvMachine *last_failed_ = nullptr;
    std::vector<string> names_;
    std::vector<Status *> changed_;
    // Machines lost while a vacate (10) or kill (8) order waited on them: they end vacated (15)
    // or removed (13), and their orders go.
    std::vector<ZvMachine *> ended_;
};

#endif
