// (85) The master of this machine relays the administrator's drain of job classes (or of
// "allclasses"). No answer.
#ifndef ZV_STARTD_DRAINCLASSINBOUNDTRANSACTION_H
#define ZV_STARTD_DRAINCLASSINBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class DrainClassInboundTransaction : public InboundStartd {
public:
    DrainClassInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
