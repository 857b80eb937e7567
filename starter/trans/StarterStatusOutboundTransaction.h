// 63 to the execute-node daemon: the step as it was when the report was made (every retry sends
// the same bytes).
#ifndef ZV_STARTER_STARTERSTATUSOUTBOUNDTRANSACTION_H
#define ZV_STARTER_STARTERSTATUSOUTBOUNDTRANSACTION_H

#include <string>

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class Step;

class StarterStatusOutboundTransaction : public OutboundTransAction {
public:
    enum { NUMBER = 63 };
    // final: the step's run has reached its end here; the report is kept much longer (a restarting
    // execute-node daemon must still learn of the end, or the step would be dispatched again).
    StarterStatusOutboundTransaction(Step *step, const char *state_name, bool final = false);
    // Retries of a final report: with the queue's doubling waits up to its cap, about ten minutes.
    enum { FINAL_RETRY_LIMIT = 15 };
    int do_command() override;
    int reInit(int attempts) override;

private:
    string step_id_;
    string state_name_;
    std::string buffer_;
    bool buffered_ = false;
    int ack_ = -1;
    int retry_count_ = 0;
    int retry_limit_ = 3;
};

#endif
