#include "model/machine/ZvMcm.h"

#include "model/core/ContextAttrAccess.h"
#include "model/machine/CpuManager.h"
#include "model/machine/ZvMachine.h"

ZvMcm::AllocFn ZvMcm::alloc_ = nullptr;

ZvMcm *ZvMcm::allocate() {
    ZvMcm *m = alloc_ ? alloc_() : nullptr;
    return m ? m : new ZvMcm;
}

bool ZvMcm::matches(Element *e) {
    int id;
    return e && e->to_int(id) && id == _mcm_id;
}

ZvMcm::operator string() {
    if (!machine_ || !machine_->cpuManager()) return static_cast<string>(cpus_);
    BitArray used = machine_->cpuManager()->usedCpusBArray().real() & cpus_;
    return static_cast<string>(used);
}

bool ZvMcm::operator<(const ZvMcm &o) const {
    if (_tasks_running.real() != o._tasks_running.real())
        return _tasks_running.real() < o._tasks_running.real();
    return _mcm_id < o._mcm_id;
}

struct McmRows {
    static Element *getCpus(Context *c) { return CpuManager::setElement(static_cast<ZvMcm *>(c)->cpus_); }
    static bool setCpus(Context *c, Element *e) {
        return CpuManager::setFromElement(e, static_cast<ZvMcm *>(c)->cpus_);
    }
};

const ContextAttr ZvMcm::attr_rows[] = {
    ZV_ATTR(ZV_MCM_ID, &ZvMcm::_mcm_id),
    ZV_ATTR_FN(ZV_MCM_CPUS, &McmRows::getCpus, &McmRows::setCpus),
};
const ContextAttrTable ZvMcm::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]), nullptr};
