/*
 * Creates checkpoint orders and lists their attributes on top of those of CmdParms. Each order
 * holds one counted reference to its limit object from construction to destruction.
 */
#include "model/request/CkptParms.h"

#include "model/core/ContextAttrAccess.h"
#include "model/job/ZvLimit.h"

CkptParms *(*CkptParms::_allocFcn)() = nullptr;

CkptParms *CkptParms::allocate() { return _allocFcn ? _allocFcn() : new CkptParms(); }

CkptParms::CkptParms()
    : ckpt_type(1), limit(ZvLimit::allocate()), flags(0), requester_port(-1), admin(0), wait(1) {
    // Takes the reference that the destructor gives back; without it that release would be one too
    // many.
    limit->get_ref(nullptr);
    limit->resource = ZvLimit::CKPT_TIME;
    limit->setLabels();
}

CkptParms::~CkptParms() {
    if (limit) limit->rel_ref(nullptr);
}

namespace {
const ContextAttr kCkptParmsAttrs[] = {
    ZV_ATTR(ZV_CKPT_STEP_ID, &CkptParms::step_id),
    ZV_ATTR(ZV_CKPT_TYPE, &CkptParms::ckpt_type),
    ZV_ATTR_LIST(ZV_CKPT_LIMIT, &CkptParms::limit),
    ZV_ATTR(ZV_CKPT_FLAGS, &CkptParms::flags),
    ZV_ATTR(ZV_CKPT_TEXT1, &CkptParms::text1),
    ZV_ATTR(ZV_CKPT_TEXT2, &CkptParms::text2),
    ZV_ATTR(ZV_CKPT_REQ_HOST, &CkptParms::requester_host),
    ZV_ATTR(ZV_CKPT_REQ_PORT, &CkptParms::requester_port),
    ZV_ATTR(ZV_CKPT_ADMIN, &CkptParms::admin),
    ZV_ATTR(ZV_CKPT_WAIT, &CkptParms::wait),
};
}  // namespace

// Only the address of the CmdParms table is stored, so the order in which the two tables are
// initialised does not matter.
const ContextAttrTable CkptParms::attr_table = {
    kCkptParmsAttrs, sizeof(kCkptParmsAttrs) / sizeof(kCkptParmsAttrs[0]), &CmdParms::attr_table};

// Values outside the enum, such as 4 or 5, read as CONTINUE, which is also the constructor's
// default type.
const char *CkptParms::typeName(int t) {
    switch (t) {
        case CONTINUE:
            return "CONTINUE";
        case END:
            return "END";
        case HOLD:
            return "HOLD";
        case ABORT:
            return "ABORT";
        default:
            return "CONTINUE";
    }
}
