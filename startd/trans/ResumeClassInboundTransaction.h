// (86) The master of this machine relays the administrator's resume of job classes (or of
// "allclasses"). No answer.
#ifndef ZV_STARTD_RESUMECLASSINBOUNDTRANSACTION_H
#define ZV_STARTD_RESUMECLASSINBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class ResumeClassInboundTransaction : public InboundStartd {
public:
    ResumeClassInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
