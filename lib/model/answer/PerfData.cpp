/*
 * Gives performance records a base that sends only an end marker and keeps nothing it is given,
 * while subclasses fall through to the normal Context handling.
 */
#include "model/answer/PerfData.h"

#include "model/core/ContextAttrAccess.h"
#include "stream/ZvStream.h"

PerfData *(*PerfData::_allocFcn)() = nullptr;

PerfData *PerfData::allocate() { return _allocFcn ? _allocFcn() : new PerfData(); }

PerfData::PerfData() {}

PerfData::~PerfData() {}

namespace {
const ContextAttr kPerfDataAttrs[] = {};
}  // namespace

const ContextAttrTable PerfData::attr_table = {kPerfDataAttrs,
                                               sizeof(kPerfDataAttrs) / sizeof(kPerfDataAttrs[0]), nullptr};

bool PerfData::encode(ZvStream &s) {
    // A subclass reports another sub-type, so ScheddPerfData encodes its counts through Context.
    if (sub_type() != ZV_PERFDATA_TYPE) return Context::encode(s);
    int end = ZV_END_OF_LIST;
    return s.route(end);
}

bool PerfData::insert(ZV_Specification spec, Element *e) {
    if (sub_type() != ZV_PERFDATA_TYPE) return Context::insert(spec, e);
    // The element is not kept, so it is released here.
    zv_release_element(e);
    return false;
}
