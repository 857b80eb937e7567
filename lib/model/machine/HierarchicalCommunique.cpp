#include "model/machine/HierarchicalCommunique.h"

#include "model/machine/MachineAttr.h"

const ContextAttr GangSchedulingMatrixCancellation::attrs_[] = {
    ZVM_MEMBER(GC_IDENTIFIER, &GangSchedulingMatrixCancellation::identifier_, 0),
};
const ContextAttrTable GangSchedulingMatrixCancellation::table_ = {attrs_, 1, nullptr};
const ContextAttrTable *GangSchedulingMatrixCancellation::attrTable() const { return &table_; }

const ContextAttr HierarchicalCommunique::attrs_[] = {
    ZVM_MEMBER(HC_ORIGIN, &HierarchicalCommunique::origin_, 0),
    ZVM_MEMBER(HC_DESTINATIONS, &HierarchicalCommunique::destinations_, 0),
    ZVM_MEMBER(HC_DELIVERY, &HierarchicalCommunique::delivery_, 0),
    ZVM_MEMBER(HC_DELIVERY_LIMIT, &HierarchicalCommunique::delivery_limit_, 0),
    ZVM_MEMBER(HC_DATA, &HierarchicalCommunique::data_, 0),
    ZVM_MEMBER(GM_DELIVERY_STAMP, &HierarchicalCommunique::stamp_, 0),
};
const ContextAttrTable HierarchicalCommunique::table_ = {attrs_, sizeof(attrs_) / sizeof(attrs_[0]), nullptr};
const ContextAttrTable *HierarchicalCommunique::attrTable() const { return &table_; }

HierarchicalCommunique::~HierarchicalCommunique() { zvattr::release_context(data_); }

void HierarchicalCommunique::data(Context *d) { zvattr::hold(data_, d); }
