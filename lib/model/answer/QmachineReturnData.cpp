/*
 * Defines the machine query answer, which carries its machines as plain Context records in a
 * reference-counted list.
 */
#include "model/answer/QmachineReturnData.h"

#include "model/core/Context.h"
#include "model/core/ContextAttrAccess.h"

QmachineReturnData *(*QmachineReturnData::_allocFcn)() = nullptr;

QmachineReturnData *QmachineReturnData::allocate() {
    return _allocFcn ? _allocFcn() : new QmachineReturnData();
}

QmachineReturnData::QmachineReturnData() : machines(new ContextList<Context>()) {
    machines->get_ref(nullptr);
    // Set before anything can be added, so dropping the list leaves the machines to whoever holds
    // them.
    machines->ownsElements = 0;
}

QmachineReturnData::~QmachineReturnData() {
    if (machines) machines->rel_ref(nullptr);
}

namespace {
const ContextAttr kQmachineReturnDataAttrs[] = {
    ZV_ATTR_LIST(ZV_RD_LIST, &QmachineReturnData::machines),
};
}  // namespace

const ContextAttrTable QmachineReturnData::attr_table = {
    kQmachineReturnDataAttrs, sizeof(kQmachineReturnDataAttrs) / sizeof(kQmachineReturnDataAttrs[0]),
    &ReturnData::attr_table};
