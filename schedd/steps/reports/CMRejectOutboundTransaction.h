// 11: a step rejected, with the name of the machine that rejected it (empty when none is known).
#ifndef ZV_SCHEDD_CMREJECTOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_CMREJECTOUTBOUNDTRANSACTION_H

#include "JobStatusOutboundTransaction.h"

class CMRejectOutboundTransaction : public JobStatusOutboundTransaction {
public:
    CMRejectOutboundTransaction(const string &step_id, int dispatch_time, const string &machine,
                                const string &reason = string())
        : JobStatusOutboundTransaction(11, step_id, dispatch_time), machine_(machine), reason_(reason) {}

protected:
    bool sendExtra() override;
    const char *prefix() const override { return "CMRejectOutTx"; }

private:
    string machine_;
    string reason_;
};

#endif
