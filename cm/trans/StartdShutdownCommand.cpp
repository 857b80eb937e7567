#include "StartdShutdownCommand.h"

#include "cm.h"
#include "cmMachine.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"
#include "thread/ZvClock.h"

int StartdShutdownCommand::do_command() {
    const char *who = "StartdShutdownCommand::do_command";
    cmMachine *m = dynamic_cast<cmMachine *>(machine_);
    stream_->decode();
    stream_->skiprecord();
    if (!m) return status_ = 0;
    dprintfx(D_ALWAYS, 0, "STARTD shutdown for \"%s\"\n", m->name().c_str());
    m->machineLock(who);
    m->time_stamp(static_cast<int>(ZvClock::seconds()));
    m->set_startd_running(0);
    m->set(cmMachine::STARTD_UP, false);
    m->set_startd_state("Down");
    m->update_serverpath();
    m->machineUnlock(who);
    return status_ = 1;
}
