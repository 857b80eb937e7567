// 71: an administrator purges lost machines: the orders queued to each are cancelled and every
// step dispatched there is vacated on all of its machines. Only from an authenticated
// administrator on a configured machine (the user name and id in the request decide nothing).
// Answers 0 accepted, -1 refused or unreadable.
#ifndef ZV_SCHEDD_CONTROLINBOUNDTRANSACTION_H
#define ZV_SCHEDD_CONTROLINBOUNDTRANSACTION_H

#include "fwork/ZvUserCommand.h"

class ControlInboundTransaction : public ZvUserCommand {
public:
    using ZvUserCommand::ZvUserCommand;
    int do_command() override;
};

// 82: the daemon's figures (data-type bit 0x80): its step counts and totals and the transaction
// counts of every machine it knows, as a ScheddPerfData record. Another data type gets no answer.
class DaemonInfoInboundTransaction : public ZvUserCommand {
public:
    using ZvUserCommand::ZvUserCommand;
    int do_command() override;
};

#endif
