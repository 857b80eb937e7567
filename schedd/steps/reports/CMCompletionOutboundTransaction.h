// 10: a step completed, with its completion code.
#ifndef ZV_SCHEDD_CMCOMPLETIONOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_CMCOMPLETIONOUTBOUNDTRANSACTION_H

#include "JobStatusOutboundTransaction.h"

class CMCompletionOutboundTransaction : public JobStatusOutboundTransaction {
public:
    // The base class gets report number 10 and keeps the id and dispatch time.
    CMCompletionOutboundTransaction(const string &step_id, int dispatch_time, int code)
        : JobStatusOutboundTransaction(10, step_id, dispatch_time), code_(code) {}

protected:
    bool sendExtra() override;
    const char *prefix() const override { return "CMCompletionOutTx"; }

private:
    // Stays unchanged after construction, so a retried report carries the same code.
    int code_;
};

#endif
