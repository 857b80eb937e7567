#include "ScheddInfoInboundTransaction.h"

#include <cstdlib>

#include "cm.h"
#include "cmMachine.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/core/ScratchRecord.h"
#include "model/core/spec_numbers.h"
#include "model/machine/Machine.h"
#include "stream/ZvStream.h"
#include "thread/ZvClock.h"

namespace {
// A job queue daemon's machine record, read from in (written under the route word of number), is
// applied to m, the machine of the sending daemon: 1 applied or discarded as the daemon's fence
// asks, 0 not read or refused.
int applyScheddReport(cmMachine *m, ZvStream &in, int number) {
    const char *who = "ScheddInfoCommand::do_command";
    dprintfx(D_MACHINE, 0, "SCHEDD update for \"%s\"\n", m->name().c_str());
    // Read into a scratch record; what the daemon may write about its own machine is then kept in
    // the machine's record, which the machine query answers with.
    ScratchRecord scratch(ZV_MACHINE_TYPE);
    in.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_SCHEDD, NetStream::ROUTE_CM, number));
    in.decode();
    bool ok = scratch.decode(in);
    ZvMachine *rec = ok ? dynamic_cast<ZvMachine *>(scratch.record()) : nullptr;
    if (!rec) {
        dprintfx(D_ALWAYS, 0, "Cannot receive machine from schedd\n");
        return 0;
    }
    if (!scratch.hasArrived(ZV_MACHINE_NAME) ||
        Machine::nameCompare(rec->name().c_str(), m->name().c_str()) != 0) {
        dprintfx(D_ALWAYS, 0, "Report from the schedd at %s refused: it names machine \"%s\".\n",
                 m->name().c_str(), rec->name().c_str());
        return 0;
    }
    ZvMachineConfig *mc = ZvConfig::machine(m->name().c_str());
    if (mc && mc->schedd_fenced) {
        dprintfx(D_ALWAYS, 0, "SCHEDD update for \"%s\" discarded. Schedd has been fenced.\n",
                 m->name().c_str());
        return 1;
    }
    m->machineLock(who);
    // The machine keeps the name it is known by (the report's differs at most in case).
    scratch.applyTo(*m, {ZV_MACHINE_NAME});
    long long now = ZvClock::seconds();
    m->last_report_time(static_cast<int>(now));
    m->time_stamp(static_cast<int>(now));
    m->set_connected(1);
    int state = m->schedd_state();
    bool differs = (state == 0) != m->scheddUp();
    m->machineUnlock(who);
    if (!differs) return 1;
    // "Update Queues" comes before a machine's lock: the machine's is given up and taken again.
    cm *c = cm::thecm;
    c->lockQueues(who);
    m->machineLock(who);
    state = m->schedd_state();
    if (state == 0 && !m->scheddUp())
        c->schedd_reset(m);
    else if (state != 0 && m->scheddUp()) {
        c->schedd_down(m);
        // A daemon that reports itself drained or flushed is up and says so: its state is shown
        // as it reported it, not as down.
        m->schedd_state(state);
    }
    m->machineUnlock(who);
    c->unlockQueues(who);
    return 1;
}
}  // namespace

int ScheddInfoInboundTransaction::do_command() {
    cmMachine *m = senderMachine();
    dprintfx(D_FULLDEBUG, 0, "Got ScheddInfo command from %s\n", m ? m->name().c_str() : "");
    datum d;
    stream_->decode();
    bool ok = stream_->route(d) && stream_->skiprecord();
    if (!ok || !m) {
        dprintfx(D_ALWAYS, 0, "Cannot receive context buffer from schedd at %s\n",
                 m ? m->name().c_str() : "");
        free(d.dptr);
        return status_ = 0;
    }
    int r;
    {
        ZvStream block(d);
        r = applyScheddReport(m, block, 19);
    }
    free(d.dptr);
    return status_ = r;
}

int ScheddInfoCommand::do_command() {
    cmMachine *m = senderMachine();
    dprintfx(D_FULLDEBUG, 0, "Got ScheddInfo command from %s\n", m ? m->name().c_str() : "");
    if (!m) {
        dprintfx(D_ALWAYS, 0, "Cannot receive machine from schedd\n");
        return status_ = 0;
    }
    // The record is read off the connection itself; whatever follows it in the record is skipped.
    unsigned int word = stream_->routeFlag();
    int r = applyScheddReport(m, *stream_, 23);
    stream_->skiprecord();
    stream_->setRouteFlag(word);
    return status_ = r;
}
