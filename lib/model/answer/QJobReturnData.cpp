#include "model/answer/QJobReturnData.h"

#include "model/core/ContextAttrAccess.h"
#include "model/job/Job.h"

QJobReturnData *(*QJobReturnData::_allocFcn)() = nullptr;

QJobReturnData *QJobReturnData::allocate() { return _allocFcn ? _allocFcn() : new QJobReturnData(); }

QJobReturnData::QJobReturnData() : jobs(new ContextList<Job>()) { jobs->get_ref(nullptr); }

QJobReturnData::~QJobReturnData() {
    if (jobs) jobs->rel_ref(nullptr);
}

namespace {
const ContextAttr kQJobReturnDataAttrs[] = {
    ZV_ATTR_LIST(ZV_RD_LIST, &QJobReturnData::jobs),
};
}  // namespace

const ContextAttrTable QJobReturnData::attr_table = {
    kQJobReturnDataAttrs, sizeof(kQJobReturnDataAttrs) / sizeof(kQJobReturnDataAttrs[0]),
    &ReturnData::attr_table};
