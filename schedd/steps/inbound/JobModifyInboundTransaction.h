// 35 from the central manager: a modification it accepted, applied to this daemon's copy of each
// step it names and stored. Where the execute node times the step's wall clock, an extension goes
// on to the node of the step's primary machine. Answered with 1 once stored.
#ifndef ZV_SCHEDD_JOBMODIFYINBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBMODIFYINBOUNDTRANSACTION_H

#include "InboundCmTransAction.h"

class ScheddStep;
class ZvModifyParms;

class JobModifyInboundTransaction : public InboundCmTransAction {
public:
    JobModifyInboundTransaction(ZvStream &s, ZvMachine *m) : InboundCmTransAction(s, m) {}
    int do_command() override;

    // Applies the record to each step it names (the caller holds no step lock).
    // False when a found step's change could not be stored.
    static bool apply(ZvModifyParms *p);
};

#endif
