#include "startd/trans/StatusUpdateInboundTransaction.h"

#include <cstdlib>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Status.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

int StatusUpdateInboundTransaction::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    stream_->decode();
    string id;
    if (!stream_->route(id)) {
        dprintfc(D_ALWAYS, "%s: Error routing step id from starter.\n", fn);
        status_ = 0;
        return 0;
    }
    datum d{};
    if (!stream_->route(d) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "%s: Cannot receive step %s status buffer from starter.\n", fn, id.c_str());
        free(d.dptr);
        status_ = 0;
        return 0;
    }
    Startd *s = Startd::theStartd;
    StartdStep *step = s ? s->starterTable.getEntry(id) : nullptr;
    if (!step) dprintfc(D_ALWAYS, "%s: Cannot locate step with id=%s for status update.\n", fn, id.c_str());
    if (step && !fromStarterOf(step)) {
        step->relRef(fn);
        step = nullptr;
    }
    if (step) {
        // The report is decoded into a scratch step; only this machine's status is taken from it.
        ZvStream in(d);
        in.decode();
        in.setRouteFlag(0x5400003F);
        step->statusLockP(fn);
        step->writeLock(fn);
        string me = s->machine() ? s->machine()->name() : string();
        Status *mine = step->status;
        Element *e = nullptr;
        bool ok = Element::route_decode(in, e);
        Step *scratch = ok && e ? dynamic_cast<Step *>(e) : nullptr;
        Status *reported = scratch ? scratch->getStatus(me) : nullptr;
        if (!mine) {
            dprintfc(D_ALWAYS, "%s: No status object found for %s.\n", fn, id.c_str());
            step->unlock(fn);
        } else if (!reported) {
            dprintfc(D_ALWAYS, "%s: Error routing step %s.\n", fn, id.c_str());
            step->unlock(fn);
        } else {
            int prev = mine->state_code;
            mine->update(*reported);
            mine->old_state = prev;
            dprintfc(D_FULLDEBUG, "JOB_STATUS: Status %s, received from Step id %s.\n", mine->stateName(),
                     id.c_str());
            dprintfc(D_FULLDEBUG, "Receive status for the step\n");
            step->unlock(fn);
            s->starterTable.receive_status(step);
        }
        if (e) zv_release_element(e);
        step->statusLockV(fn);
    }
    free(d.dptr);
    int reply = step ? 1 : -1;
    stream_->encode();
    if (!stream_->route(reply) || !stream_->endofrecord(true))
        dprintfc(D_ALWAYS, "%s: Error sending acknowledgement routing step %s.\n", fn, id.c_str());
    if (step) step->relRef(fn);
    status_ = 1;
    return 1;
}
