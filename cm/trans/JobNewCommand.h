// 7: a job queue daemon's new job (13, JobUpdate, is read the same way).
#ifndef ZV_CM_JOBNEWCOMMAND_H
#define ZV_CM_JOBNEWCOMMAND_H

#include "InboundScheddTransAction.h"
#include "cmMachine.h"
#include "log/dprintf.h"

class JobNewCommand : public InboundScheddTransAction {
public:
    JobNewCommand(ZvStream &s, ZvMachine *m) : InboundScheddTransAction(s, m) {}
    int do_command() override {
        dprintfx(D_FULLDEBUG, 0, "Got JobNewCmd command from %s\n", machine_ ? machine_->name().c_str() : "");
        receive_steps();
        return status_;
    }
};

#endif
