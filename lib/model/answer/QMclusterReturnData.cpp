/*
 * Defines the multi-cluster query answer, whose one added attribute is a list of ZvMCluster
 * records held by reference count.
 */
#include "model/answer/QMclusterReturnData.h"

#include "model/core/Context.h"
#include "model/core/ContextAttrAccess.h"

QMclusterReturnData *(*QMclusterReturnData::_allocFcn)() = nullptr;

QMclusterReturnData *QMclusterReturnData::allocate() {
    return _allocFcn ? _allocFcn() : new QMclusterReturnData();
}

QMclusterReturnData::QMclusterReturnData() : mclusters(new ContextList<ZvMCluster>()) {
    // This reference is the answer's own and keeps the list alive until the destructor gives it
    // back.
    mclusters->get_ref(nullptr);
}

QMclusterReturnData::~QMclusterReturnData() {
    if (mclusters) mclusters->rel_ref(nullptr);
}

namespace {
const ContextAttr kQMclusterReturnDataAttrs[] = {
    ZV_ATTR_LIST(ZV_RD_LIST, &QMclusterReturnData::mclusters),
};
}  // namespace

const ContextAttrTable QMclusterReturnData::attr_table = {
    kQMclusterReturnDataAttrs, sizeof(kQMclusterReturnDataAttrs) / sizeof(kQMclusterReturnDataAttrs[0]),
    &ReturnData::attr_table};
