// 63 from an execute-node daemon: the step's status on the sending machine. Answered before it is
// applied; runs without the process's run lock, serialised on the step's lock.
#ifndef ZV_SCHEDD_STATUSUPDATEINBOUNDTRANSACTION_H
#define ZV_SCHEDD_STATUSUPDATEINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class StatusUpdateInboundTransaction : public InboundTransAction {
public:
    StatusUpdateInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    void set_thread_control() override;
    int do_command() override;
};

#endif
