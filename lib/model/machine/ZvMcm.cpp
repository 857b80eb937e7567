/*
 * Creates records through a replaceable allocator and gives them id matching, a text form and a
 * load order.
 */
#include "model/machine/ZvMcm.h"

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
    // Without a CPU manager the text is all of cpus_, not just the used ones.
    if (!machine_ || !machine_->cpuManager()) return static_cast<string>(cpus_);
    BitArray used = machine_->cpuManager()->usedCpusBArray().real() & cpus_;
    return static_cast<string>(used);
}

bool ZvMcm::operator<(const ZvMcm &o) const {
    // Fewer running tasks sort first, and the id only breaks ties: 2 tasks on id 5 precede 3 on id
    // 1.
    if (_tasks_running.real() != o._tasks_running.real())
        return _tasks_running.real() < o._tasks_running.real();
    return _mcm_id < o._mcm_id;
}
