/*
 * Defines the cluster query answer, which adds a reference-counted list of ZvCluster records to
 * the ReturnData fields.
 */
#include "model/answer/QclusterReturnData.h"

#include "model/core/Context.h"
#include "model/core/ContextAttrAccess.h"

QclusterReturnData *(*QclusterReturnData::_allocFcn)() = nullptr;

QclusterReturnData *QclusterReturnData::allocate() {
    return _allocFcn ? _allocFcn() : new QclusterReturnData();
}

QclusterReturnData::QclusterReturnData() : clusters(new ContextList<ZvCluster>()) {
    clusters->get_ref(nullptr);
}

QclusterReturnData::~QclusterReturnData() {
    // Only the answer's own reference is dropped, so a list that someone else still holds outlives
    // the answer.
    if (clusters) clusters->rel_ref(nullptr);
}

namespace {
const ContextAttr kQclusterReturnDataAttrs[] = {
    ZV_ATTR_LIST(ZV_RD_LIST, &QclusterReturnData::clusters),
};
}  // namespace

const ContextAttrTable QclusterReturnData::attr_table = {
    kQclusterReturnDataAttrs, sizeof(kQclusterReturnDataAttrs) / sizeof(kQclusterReturnDataAttrs[0]),
    &ReturnData::attr_table};
