/*
 * Reads a checkpoint report, copies it into a StarterCkptUpdateData and processes it if it names
 * the step this starter runs. The handlers update the step and pass the event to StatusMgr; the
 * end and start-failure handlers then let JobMgr act on the result. Only a REQUEST is answered on
 * the stream, with 1 or 0.
 */
#include "starter/trans/CkptUpdateInboundTransaction.h"

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Step.h"
#include "starter/JobMgr.h"
#include "starter/Starter.h"
#include "starter/StatusMgr.h"
#include "stream/ZvStream.h"

bool StarterCkptUpdateData::requestCkpt(Step *s) {
    string message;
    bool ok = mgr_->statusMgr()->requestCkpt(start_time, message);
    if (!ok) {
        // A refused request must not leave the step marked as checkpointing.
        s->checkpointing = 0;
        s->ckptStartTime = 0;
    }
    return ok;
}

bool StarterCkptUpdateData::processCkptStart(Step *s) {
    bool r = CkptUpdateData::processCkptStart(s);
    StatusMgr *sm = mgr_->statusMgr();
    sm->saveCkptStartData();
    if (event != REQUEST) sm->sendCkptUpdate(this);
    return r;
}

bool StarterCkptUpdateData::processCkptEnd(Step *s) {
    StatusMgr *sm = mgr_->statusMgr();
    // With the flag at 0, the end is applied, saved and sent. With it at 1, nothing is saved here:
    // ENDED is still sent and acted on, other events stop at the next test.
    if (sm->ckptProcessRunning == 0) {
        CkptUpdateData::processCkptEnd(s);
        sm->saveCkptEndData(end_time, rc);
    }
    // The starter's own checkpoint program reports the end of the checkpoint it runs.
    if (sm->ckptProcessRunning == 1 && event != ENDED) return false;
    sm->sendCkptUpdate(this);
    mgr_->enforceActionAfterCkpt(rc, wait);
    return false;
}

bool StarterCkptUpdateData::processCkptStartFail(Step *s) {
    s->checkpointing = 0;
    s->ckptStartTime = 0;
    mgr_->statusMgr()->sendCkptUpdate(this);
    mgr_->enforceActionAfterCkpt(-1, 0);
    return false;
}

int StarterCkptUpdateInboundTransaction::do_command() {
    stream_->decode();
    Element *e = nullptr;
    CkptUpdateData *got = nullptr;
    // An unreadable record is dropped without an answer.
    if (!Element::route_decode(*stream_, e) || !(got = dynamic_cast<CkptUpdateData *>(e)) ||
        !stream_->skiprecord()) {
        if (e) zv_release_element(e);
        return status_ = 0;
    }
    status_ = 1;
    JobMgr *mgr = Starter::theStarter ? Starter::theStarter->jobMgr() : nullptr;
    Step *step = mgr ? mgr->step() : nullptr;
    // mgr may be null; step is then null too, so processData() is not reached.
    auto *u = new StarterCkptUpdateData(mgr);
    u->get_ref(nullptr);
    // The decoded object is a plain CkptUpdateData; the copy is what brings in the overrides
    // above.
    u->copyReport(*got);
    zv_release_element(e);
    bool r = false;
    // This starter runs one step: a record for another is not applied (a request is refused).
    if (!step || u->step_id != step->id()) {
        dprintfc(D_ALWAYS, "%s CkptUpdate (%s) for step %s ignored, this starter runs no such step.\n",
                 Starter::step_id, u->eventName(), u->step_id.c_str());
    } else {
        dprintfc(D_CKPT, "%s Received CkptUpdate (%s).\n", Starter::step_id, u->eventName());
        r = u->processData(step);
    }
    if (u->event == CkptUpdateData::REQUEST) {
        // r is still false for another step's record, so that request is answered 0.
        u->accepted = r ? 1 : 0;
        stream_->encode();
        int a = u->accepted;
        if (!stream_->route(a) || !stream_->endofrecord(true)) status_ = 0;
    }
    u->rel_ref(nullptr);
    return status_;
}
