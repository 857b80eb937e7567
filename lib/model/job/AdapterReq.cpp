/*
 * Creates the network statements of a step, ties their fields to attribute numbers and writes a
 * statement as one line of text.
 */
#include "model/job/AdapterReq.h"

#include "model/core/ContextAttrAccess.h"

AdapterReq *(*AdapterReq::_allocFcn)() = nullptr;

AdapterReq *AdapterReq::allocate() { return _allocFcn ? _allocFcn() : new AdapterReq(); }

AdapterReq::AdapterReq()
    : subsystem(0), sharing(0), instances(1), rcxt_blocks(0), mpl_id(0), comm_level(COMM_LEVEL_NONE) {}

AdapterReq::~AdapterReq() {}

namespace {
const ContextAttr kAdapterReqAttrs[] = {
    ZV_ATTR(ZV_AREQ_NAME, &AdapterReq::name),
    ZV_ATTR(ZV_AREQ_PROTOCOL, &AdapterReq::protocol),
    ZV_ATTR(ZV_AREQ_SUBSYSTEM, &AdapterReq::subsystem),
    ZV_ATTR(ZV_AREQ_SHARING, &AdapterReq::sharing),
    ZV_ATTR(ZV_AREQ_INSTANCES, &AdapterReq::instances),
    ZV_ATTR(ZV_AREQ_RCXT_BLOCKS, &AdapterReq::rcxt_blocks),
    ZV_ATTR(ZV_AREQ_MPL_ID, &AdapterReq::mpl_id),
    ZV_ATTR(ZV_AREQ_COMM_LEVEL, &AdapterReq::comm_level),
};
}  // namespace

const ContextAttrTable AdapterReq::attr_table = {
    kAdapterReqAttrs, sizeof(kAdapterReqAttrs) / sizeof(kAdapterReqAttrs[0]), nullptr};

// Replaces what out held. A subsystem other than US reads as IP, and any sharing other than 2 as
// shared. COMM_LEVEL_NONE matches none of the level tests, so the level is left out: name n,
// protocol p, subsystem 1, sharing 0 and 2 instances give "(n,p,US,shared,instances=2)".
string &AdapterReq::format(string &out) const {
    out = "(";
    out += name;
    out += ",";
    out += protocol;
    out += subsystem == US ? ",US" : ",IP";
    out += sharing == 2 ? ",not_shared" : ",shared";
    if (comm_level == LOW) out += ",LOW";
    if (comm_level == AVERAGE) out += ",AVERAGE";
    if (comm_level == HIGH) out += ",HIGH";
    out += ",instances=";
    out += instances;
    out += ")";
    return out;
}
