// ExtendWallClockLimits (35): lengthen a running step's wall-clock limits; no answer.
#ifndef ZV_STARTD_EXTENDWALLCLOCKLIMITSINBOUNDTRANSACTION_H
#define ZV_STARTD_EXTENDWALLCLOCKLIMITSINBOUNDTRANSACTION_H

#include "startd/trans/StepOrder.h"

class ExtendWallClockLimitsInboundTransaction : public StepOrder {
public:
    ExtendWallClockLimitsInboundTransaction(ZvStream &s, ZvMachine *m) : StepOrder(s, m) {}
    int do_command() override;
};

#endif
