/*
 * Takes a status report from a step's starter, applies it to the step and answers 1 when the
 * report is taken or -1 when it is not. The step id comes first, then the report as one buffer,
 * which is decoded only after the sender is checked. A report with no usable step gets a second
 * look in endKeptHere, which compares it with the final record on disk.
 */
#include "startd/trans/StatusUpdateInboundTransaction.h"

#include <sys/stat.h>

#include <cstdlib>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Status.h"
#include "startd/Startd.h"
#include "startd/StartdCrashPoint.h"
#include "startd/StartdMachine.h"
#include "startd/step/ExecuteDirectory.h"
#include "startd/step/StartdStep.h"
#include "stepfile/StatusFile.h"
#include "stream/ZvStream.h"

namespace {

// A final report whose end this daemon keeps in "terminated" (a restart came between the starter's
// report and its answer): the end is held here, so the starter may stop sending it.
bool endKeptHere(Startd *s, const string &id, datum &d) {
    string record = s->terminatedDir + "/" + ExecuteDirectory::STATUS_PREFIX + "." + id;
    struct stat st;
    // lstat does not follow links, so only a regular file under this name counts as a record.
    if (lstat(record.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    ZvStream in(d);
    in.decode();
    in.setRouteFlag(0x5400003F);
    Element *e = nullptr;
    bool ok = Element::route_decode(in, e);
    Step *scratch = ok && e ? dynamic_cast<Step *>(e) : nullptr;
    Status *reported = scratch && s->machine() ? scratch->getStatus(s->machine()->name()) : nullptr;
    bool kept = false;
    if (reported && reported->isTerminated()) {
        int recorded = 0;
        StatusFile f(record);
        // The dispatch times must match, so that the end of an earlier run of the same step is not
        // taken for this one: a record with 1000 does not answer a report with 2000.
        kept = f.restore(StatusFile::DISPATCH_TIME, recorded) == 0 && recorded == scratch->dispatch_time;
    }
    if (e) zv_release_element(e);
    return kept;
}

}  // namespace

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
        // d starts zeroed, so this is a harmless free of null when no buffer was received.
        free(d.dptr);
        status_ = 0;
        return 0;
    }
    Startd *s = Startd::theStartd;
    StartdStep *step = s ? s->starterTable.getEntry(id) : nullptr;
    if (!step) dprintfc(D_ALWAYS, "%s: Cannot locate step with id=%s for status update.\n", fn, id.c_str());
    if (step && !fromStarterOf(step)) {
        step->relRef(fn);
        // A report from another process is handled as if the step were not found.
        step = nullptr;
    }
    if (step) {
        // The report is decoded into a scratch step; only this machine's status is taken from it.
        ZvStream in(d);
        in.decode();
        in.setRouteFlag(0x5400003F);
        // The status lock is taken before the write lock and held until receive_status is done, so
        // reports on one step are handled one at a time although the write lock is dropped
        // earlier.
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
            // The old code is saved because update overwrites it; old_state then shows which state
            // the step came from.
            int prev = mine->state_code;
            mine->update(*reported);
            mine->old_state = prev;
            dprintfc(D_FULLDEBUG, "JOB_STATUS: Status %s, received from Step id %s.\n", mine->stateName(),
                     id.c_str());
            dprintfc(D_FULLDEBUG, "Receive status for the step\n");
            // The write lock is given up before receive_status works on the step; the status lock
            // still keeps the next report out.
            step->unlock(fn);
            s->starterTable.receive_status(step);
            if (Status::isTerminated(reported->state_code)) startdcrash::at("starter_report_taken");
        }
        if (e) zv_release_element(e);
        step->statusLockV(fn);
    }
    int reply = step ? 1 : -1;
    if (!step && s && endKeptHere(s, id, d)) {
        dprintfc(D_ALWAYS, "%s: The end of step %s is kept here already; the starter's report is taken.\n",
                 fn, id.c_str());
        reply = 1;
    }
    // The buffer must last until here, as endKeptHere decodes it afresh.
    free(d.dptr);
    stream_->encode();
    if (!stream_->route(reply) || !stream_->endofrecord(true))
        dprintfc(D_ALWAYS, "%s: Error sending acknowledgement routing step %s.\n", fn, id.c_str());
    if (step) step->relRef(fn);
    status_ = 1;
    return 1;
}
