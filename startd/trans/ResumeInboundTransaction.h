// (46) The master of this machine relays the administrator's order; it resumes the node: drained, flushed and
// suspended end together, and an I/O error may mail again. No answer.
#ifndef ZV_STARTD_RESUMEINBOUNDTRANSACTION_H
#define ZV_STARTD_RESUMEINBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class ResumeInboundTransaction : public InboundStartd {
public:
    ResumeInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
