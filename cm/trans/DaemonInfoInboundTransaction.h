// 82: an administrator asks the negotiator to write its backfill planning state into its log
// (data-type bit 0x80): the analysis of machine counts, the start/preempt collection, every step
// with its place in the collection, and the inventory. Answer: 0 written, -1 unknown data type or
// unreadable request, -7 not an administrator.
#ifndef ZV_CM_DAEMONINFOINBOUNDTRANSACTION_H
#define ZV_CM_DAEMONINFOINBOUNDTRANSACTION_H

#include "UserCommand.h"

class DaemonInfoInboundTransaction : public UserCommand {
public:
    DaemonInfoInboundTransaction(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    int do_command() override;
};

#endif
