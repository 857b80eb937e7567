// AvailableStarterCmd (129): a prestarted starter is ready for a step. Taken only from a starter
// this daemon spawned, over its own connection (the pid the socket gives is the one announced).
// The answer is 1 taken, 0 refused.
#ifndef ZV_STARTD_AVAILABLESTARTERINBOUNDTRANSACTION_H
#define ZV_STARTD_AVAILABLESTARTERINBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class AvailableStarterInboundTransaction : public InboundStartd {
public:
    AvailableStarterInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
