/*
 * Handles a daemon's start notice by skipping its record and, unless the sender is unknown or
 * fenced, running schedd_reset on its machine under the queue and machine locks.
 */
#include "ScheddResetCommand.h"

#include "cm.h"
#include "cmMachine.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

int ScheddResetCommand::do_command() {
    cmMachine *m = senderMachine();
    stream_->decode();
    stream_->skiprecord();
    if (!m) {
        status_ = 0;
        return 0;
    }
    dprintfx(D_FULLDEBUG, 0, "Got ScheddReset command from %s\n", m->name().c_str());
    ZvMachineConfig *mc = ZvConfig::machine(m->name().c_str());
    if (mc && mc->schedd_fenced) {
        dprintfx(D_ALWAYS, 0, "ScheddReset command for \"%s\" discarded. Schedd has been fenced.\n",
                 m->name().c_str());
        return 1;
    }
    cm *c = cm::thecm;
    const char *who = "ScheddResetCommand::do_command";
    // The queue lock is taken before the machine lock, the order used for both throughout;
    // reversing it here could deadlock.
    c->lockQueues(who);
    m->machineLock(who);
    c->schedd_reset(m);
    m->machineUnlock(who);
    c->unlockQueues(who);
    return 1;
}
