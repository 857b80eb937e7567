// 20: an execute-node daemon's report of its machine. The report is read off the connection as one
// block and applied later on the machine's own report queue, so one machine's reports apply in
// the order read and machines apply in parallel. No answer.
#ifndef ZV_CM_STARTDINFOINBOUNDTRANSACTION_H
#define ZV_CM_STARTDINFOINBOUNDTRANSACTION_H

#include "InboundColTransAction.h"

class StartdInfoInboundTransaction : public InboundColTransAction {
public:
    StartdInfoInboundTransaction(ZvStream &s, ZvMachine *m) : InboundColTransAction(s, m) {}
    void set_thread_control() override;
    int do_command() override;
};

#endif
