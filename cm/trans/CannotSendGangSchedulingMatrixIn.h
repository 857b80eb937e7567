// CannotSendGangSchedulingMatrixCmd (107): a daemon reports that a matrix (named by its commit
// time) could not be delivered. The matrix is cancelled on its nodes and sent again, or given up
// after repeated failures. Only root on a configured machine may send it; the answer is 1 when the
// matrix was known, else 0.
#ifndef ZV_CM_CANNOTSENDGANGSCHEDULINGMATRIXIN_H
#define ZV_CM_CANNOTSENDGANGSCHEDULINGMATRIXIN_H

#include "fwork/InboundTransAction.h"

class CannotSendGangSchedulingMatrixIn : public InboundTransAction {
public:
    CannotSendGangSchedulingMatrixIn(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
