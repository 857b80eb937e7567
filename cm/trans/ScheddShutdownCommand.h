// 24: a job queue daemon is going away; its steps wait aside until it comes back.
#ifndef ZV_CM_SCHEDDSHUTDOWNCOMMAND_H
#define ZV_CM_SCHEDDSHUTDOWNCOMMAND_H

#include "InboundColTransAction.h"
#include "cm.h"
#include "cmMachine.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

// The record's content is not read, only skipped; the sender alone says which machine is meant.
// Unlike the reset command, this one does not look at schedd_fenced.
class ScheddShutdownCommand : public InboundColTransAction {
public:
    ScheddShutdownCommand(ZvStream &s, ZvMachine *m) : InboundColTransAction(s, m) {}
    int do_command() override {
        cmMachine *m = senderMachine();
        stream_->decode();
        stream_->skiprecord();
        if (!m) return status_ = 0;
        dprintfx(D_ALWAYS, 0, "SCHEDD shutdown for \"%s\"\n", m->name().c_str());
        const char *who = "ScheddShutdownCommand::do_command";
        // Queues first, then the machine, as in the reset. Both locks cover the connected mark and
        // schedd_down, so a holder of either lock does not see one without the other.
        cm::thecm->lockQueues(who);
        m->machineLock(who);
        m->set_connected(0);
        cm::thecm->schedd_down(m);
        m->machineUnlock(who);
        cm::thecm->unlockQueues(who);
        return 1;
    }
};

#endif
