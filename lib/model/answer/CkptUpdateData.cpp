/*
 * Carries a checkpoint report and applies it to a step. processData picks a virtual hook by event,
 * so a program's subclass can replace the handling of one event and keep the rest. allocate makes
 * that subclass once registerAlloc has been called, and copyReport can then fill it from a decoded
 * record.
 */
#include "model/answer/CkptUpdateData.h"

#include "model/core/ContextAttrAccess.h"
#include "model/job/Step.h"
#include "model/request/RemoteCmdParms.h"

CkptUpdateData *(*CkptUpdateData::_allocFcn)() = nullptr;

CkptUpdateData *CkptUpdateData::allocate() { return _allocFcn ? _allocFcn() : new CkptUpdateData(); }

// A new report starts as STARTED (1), not as REQUEST (0).
CkptUpdateData::CkptUpdateData()
    : event(1),
      start_time(0),
      end_time(0),
      rc(0),
      errors(0, 5),
      accepted(0),
      wait(0),
      remote_parms(nullptr) {}

CkptUpdateData::~CkptUpdateData() {
    // Gives back one reference on the parameters, so whoever sets remote_parms must leave a
    // reference for this object.
    if (remote_parms) remote_parms->rel_ref(nullptr);
}

namespace {
const ContextAttr kCkptUpdateDataAttrs[] = {
    ZV_ATTR(ZV_CU_STEP_ID, &CkptUpdateData::step_id),
    ZV_ATTR(ZV_CU_EVENT, &CkptUpdateData::event),
    ZV_ATTR(ZV_CU_START_TIME, &CkptUpdateData::start_time),
    ZV_ATTR(ZV_CU_END_TIME, &CkptUpdateData::end_time),
    ZV_ATTR(ZV_CU_RC, &CkptUpdateData::rc),
    ZV_ATTR(ZV_CU_ERRORS, &CkptUpdateData::errors),
    ZV_ATTR(ZV_CU_MESSAGE, &CkptUpdateData::message),
    ZV_ATTR(ZV_CU_ACCEPTED, &CkptUpdateData::accepted),
    ZV_ATTR(ZV_CU_WAIT, &CkptUpdateData::wait),
    ZV_ATTR(ZV_CU_TEXT1, &CkptUpdateData::text1),
    ZV_ATTR(ZV_CU_TEXT2, &CkptUpdateData::text2),
    ZV_ATTR(ZV_CU_PARMS, &CkptUpdateData::remote_parms),
};
}  // namespace

const ContextAttrTable CkptUpdateData::attr_table = {
    kCkptUpdateDataAttrs, sizeof(kCkptUpdateDataAttrs) / sizeof(kCkptUpdateDataAttrs[0]), nullptr};

// False means that the event was unknown or its hook did not handle it. In the base, REQUEST
// succeeds without touching the step, even a null one, and START_FAILED yields false.
bool CkptUpdateData::processData(Step *s) {
    switch (event) {
        case REQUEST:
            return requestCkpt(s);
        case STARTED:
            return processCkptStart(s);
        // Both endings share one hook; an override that must tell them apart looks at event.
        case ENDED_FAILURE:
        case ENDED:
            return processCkptEnd(s);
        case START_FAILED:
            return processCkptStartFail(s);
        default:
            return false;
    }
}

bool CkptUpdateData::processCkptStart(Step *s) {
    if (!s) return false;
    s->ckptStartTime = start_time;
    return true;
}

bool CkptUpdateData::processCkptEnd(Step *s) {
    if (!s) return false;
    s->checkpointing = 0;
    s->ckptStartTime = 0;
    return true;
}

// remote_parms is left out: the destructor releases it, and a bare pointer copy would release the
// same reference twice.
void CkptUpdateData::copyReport(const CkptUpdateData &o) {
    step_id = o.step_id;
    event = o.event;
    start_time = o.start_time;
    end_time = o.end_time;
    rc = o.rc;
    errors = o.errors;
    message = o.message;
    accepted = o.accepted;
    wait = o.wait;
    text1 = o.text1;
    text2 = o.text2;
}

const char *CkptUpdateData::eventName() const {
    switch (event) {
        case REQUEST:
            return "CKPT_REQUEST";
        case STARTED:
            return "CKPT_START";
        case ENDED_FAILURE:
            return "CKPT_END_FAILURE";
        case ENDED:
            return "CKPT_END";
        case START_FAILED:
            return "CKPT_START_FAILURE";
        default:
            return "<unknown>";
    }
}
