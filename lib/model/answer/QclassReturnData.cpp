/*
 * Defines the class query answer: five vectors of names and numbers held directly, and a list of
 * class records held by reference count. The list is created with the answer and released with it,
 * and the attribute table adds all six to the fields of ReturnData.
 */
#include "model/answer/QclassReturnData.h"

#include "model/core/Context.h"
#include "model/core/ContextAttrAccess.h"

QclassReturnData *(*QclassReturnData::_allocFcn)() = nullptr;

QclassReturnData *QclassReturnData::allocate() { return _allocFcn ? _allocFcn() : new QclassReturnData(); }

QclassReturnData::QclassReturnData()
    : class_names(0, 5),
      max_slots(0, 5),
      free_slots(0, 5),
      constraints(0, 5),
      local_classes(0, 5),
      class_records(new ContextList<Context>()) {
    // Balanced by the rel_ref in the destructor; code that swaps in another list must hand over
    // one reference on it.
    class_records->get_ref(nullptr);
}

QclassReturnData::~QclassReturnData() {
    if (class_records) class_records->rel_ref(nullptr);
}

namespace {
const ContextAttr kQclassReturnDataAttrs[] = {
    ZV_ATTR(ZV_RD_CLASS_NAMES, &QclassReturnData::class_names),
    ZV_ATTR(ZV_RD_MAX_SLOTS, &QclassReturnData::max_slots),
    ZV_ATTR(ZV_RD_FREE_SLOTS, &QclassReturnData::free_slots),
    ZV_ATTR(ZV_RD_CONSTRAINTS, &QclassReturnData::constraints),
    ZV_ATTR(ZV_RD_LOCAL_CLASSES, &QclassReturnData::local_classes),
    ZV_ATTR_LIST(ZV_RD_CLASS_RECORDS, &QclassReturnData::class_records),
};
}  // namespace

const ContextAttrTable QclassReturnData::attr_table = {
    kQclassReturnDataAttrs, sizeof(kQclassReturnDataAttrs) / sizeof(kQclassReturnDataAttrs[0]),
    &ReturnData::attr_table};
