#include "ScheddInfoInboundTransaction.h"

#include <cstdlib>

#include "cm.h"
#include "cmMachine.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "stream/ZvStream.h"
#include "thread/ZvClock.h"

int ScheddInfoInboundTransaction::do_command() {
    cmMachine *m = scheddMachine();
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
    // The record is read into a scratch copy: only the state the daemon reports is taken from it.
    Element *e = nullptr;
    {
        ZvStream block(d);
        block.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_SCHEDD, NetStream::ROUTE_CM, 19));
        block.decode();
        ok = Element::route_decode(block, e);
    }
    free(d.dptr);
    ZvMachine *rec = ok ? dynamic_cast<ZvMachine *>(e) : nullptr;
    if (!rec) {
        dprintfx(D_ALWAYS, 0, "Cannot receive machine from schedd\n");
        if (e) zv_release_element(e);
        return status_ = 0;
    }
    int state = rec->schedd_state();
    zv_release_element(e);
    ZvMachineConfig *mc = ZvConfig::machine(m->name().c_str());
    if (mc && mc->schedd_fenced) {
        dprintfx(D_ALWAYS, 0, "SCHEDD update for \"%s\" discarded. Schedd has been fenced.\n",
                 m->name().c_str());
        return status_ = 1;
    }
    cm *c = cm::thecm;
    c->lockQueues("ScheddInfoInboundTransaction::do_command");
    m->time_stamp = ZvClock::seconds();
    m->set(cmMachine::CONNECTED, true);
    if (state == 0 && !m->scheddUp())
        c->schedd_reset(m);
    else if (state != 0 && m->scheddUp())
        c->schedd_down(m);
    c->unlockQueues("ScheddInfoInboundTransaction::do_command");
    return status_ = 1;
}
