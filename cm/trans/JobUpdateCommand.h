// 13: laid out and handled as 7; nothing of ours sends it.
#ifndef ZV_CM_JOBUPDATECOMMAND_H
#define ZV_CM_JOBUPDATECOMMAND_H

#include "InboundScheddTransAction.h"
#include "cmMachine.h"
#include "log/dprintf.h"

// Logs which machine the command came from, lets the inherited receive_steps do the reading, and
// returns the status_ found afterwards; a null machine_ is logged as an empty name.
class JobUpdateCommand : public InboundScheddTransAction {
public:
    JobUpdateCommand(ZvStream &s, ZvMachine *m) : InboundScheddTransAction(s, m) {}
    int do_command() override {
        dprintfx(D_FULLDEBUG, 0, "Got JobUpdate command from %s\n", machine_ ? machine_->name().c_str() : "");
        receive_steps();
        return status_;
    }
};

#endif
