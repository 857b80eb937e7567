// 63 from a step's starter: the step's new status. It is applied before it is answered, so the
// starter's end, which may follow at once, finds the step as reported.
#ifndef ZV_STARTD_TRANS_STATUSUPDATEINBOUNDTRANSACTION_H
#define ZV_STARTD_TRANS_STATUSUPDATEINBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class StatusUpdateInboundTransaction : public InboundStartd {
public:
    StatusUpdateInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int commandFilter() override { return 0; }
    int do_command() override;
};

#endif
