// 40 to the central manager: this daemon asks, as the administrative account, that steps or jobs
// be held; the manager holds them and reports back as for any hold. Tried six times.
#ifndef ZV_SCHEDD_SCHEDDHOLDOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_SCHEDDHOLDOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class ZvHoldParms;

class ScheddHoldOutboundTransaction : public OutboundTransAction {
public:
    explicit ScheddHoldOutboundTransaction(ZvHoldParms *parms);  // takes the block over
    ~ScheddHoldOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

private:
    string firstStep() const;
    ZvHoldParms *parms_;
    int retry_count_;
    int retry_limit_;
};

#endif
