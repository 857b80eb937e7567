/*
 * Decodes one checkpoint order and chooses by the kind of job manager. A SerialMgr is handed the
 * order's type; otherwise an abort is only logged, and other types queue a START_FAILED update for
 * the startd. Nothing is written back on the incoming stream.
 */
#include "starter/trans/CkptOrderInboundTransaction.h"

#include "api/CkptUpdateOutboundTransaction.h"
#include "log/dprintf.h"
#include "model/answer/CkptUpdateData.h"
#include "model/core/Element.h"
#include "model/job/JobStep.h"
#include "model/job/StepVars.h"
#include "model/request/CkptParms.h"
#include "starter/JobMgr.h"
#include "starter/SerialMgr.h"
#include "starter/Starter.h"
#include "starter/StarterMsg.h"
#include "stream/ZvStream.h"

int CkptOrderInboundTransaction::do_command() {
    stream_->decode();
    Element *e = nullptr;
    CkptParms *order = nullptr;
    // The record may decode into an element of another type, leaving order null, so the failure
    // path releases e.
    if (!Element::route_decode(*stream_, e) || !(order = dynamic_cast<CkptParms *>(e)) ||
        !stream_->skiprecord()) {
        if (e) zv_release_element(e);
        return status_ = 0;
    }
    status_ = 1;
    // order and e are the same object, so both values are copied out before the release.
    string id = order->step_id;
    int type = order->ckpt_type;
    zv_release_element(e);
    JobMgr *mgr = Starter::theStarter ? Starter::theStarter->jobMgr() : nullptr;
    if (mgr && dynamic_cast<SerialMgr *>(mgr)) {
        mgr->ckptOrder(type);
        return status_;
    }
    // A parallel step leaves checkpoints to its parallel environment.
    dprintfc(D_ALWAYS, "%s Received checkpoint order (%s).\n", Starter::step_id, CkptParms::typeName(type));
    if (type == CkptParms::ABORT) {
        dprintfc(D_ALWAYS, "%s Request to abort checkpoint is ignored, job step is not checkpointing.\n",
                 Starter::step_id);
        return status_;
    }
    JobStep *js = mgr ? dynamic_cast<JobStep *>(mgr->step()) : nullptr;
    StepVars *sv = js ? js->stepVars() : nullptr;
    CkptUpdateData *u = CkptUpdateData::allocate();
    // This reference keeps the update alive through the logging and queueing below, until
    // rel_ref() gives it up.
    u->get_ref(nullptr);
    u->step_id = id;
    u->event = CkptUpdateData::START_FAILED;
    // With no job manager or step, sv is null and the "not enabled" message is used.
    if (!sv || sv->checkpoint == 2)
        u->message =
            starterMsg(6, 15,
                       "%s: Request to checkpoint job step %s is ignored because checkpointing is not "
                       "enabled for the job step.\n",
                       dprintf_command(), id.c_str());
    else
        u->message =
            string::format("%s: no checkpoint/restart facility on this system.\n", dprintf_command());
    dprintfc(D_ALWAYS, "%s %s", Starter::step_id, u->message.c_str());
    if (Starter::theStarter) Starter::theStarter->enqueueToStartd(new CkptUpdateOutboundTransaction(u, 5, 4));
    u->rel_ref(nullptr);
    return status_;
}
