/*
 * Owns the modules of one machine: the destructor, build and assignment all delete them through
 * clearMcms. The machine pointer is handed on to each module when it is added or when the pointer
 * changes.
 */
#include "model/machine/McmManager.h"

#include "model/machine/ZvMcm.h"

std::atomic<McmManager::AllocFn> McmManager::alloc_{nullptr};

// The members are set first because the assignment begins by clearing the list.
McmManager::McmManager(const McmManager &o) : Context(), machine_(nullptr), mcms_(0, 5) { *this = o; }

// Modules are copied, so two managers never share one.
McmManager &McmManager::operator=(const McmManager &o) {
    // Without this test, self-assignment would delete the modules it is about to copy.
    if (this == &o) return *this;
    clearMcms();
    machine_ = o.machine_;
    for (int i = 0; i < o.mcmCount(); i++) {
        const ZvMcm *src = o.mcm(i);
        ZvMcm *m = ZvMcm::allocate();
        m->mcmId(src->mcmId());
        m->cpus() = src->cpus();
        m->machine(src->machine());
        m->tasksRunning() = src->tasksRunning();
        mcms_.insert(m);
    }
    return *this;
}

McmManager::~McmManager() { clearMcms(); }

void McmManager::clearMcms() {
    for (int i = 0; i < mcms_.size(); i++) delete mcms_[i];
    mcms_.clear();
}

McmManager *McmManager::allocate() {
    AllocFn fn = alloc_.load();
    McmManager *m = fn ? fn() : nullptr;
    return m ? m : new McmManager;
}

int McmManager::getDeviceMcmId(const char *) const { return -1; }

void McmManager::machine(ZvMachine *m) {
    machine_ = m;
    for (int i = 0; i < mcms_.size(); i++) mcms_[i]->machine(m);
}

ZvMcm *McmManager::mcm(int i) const {
    if (i < 0 || i >= mcms_.size()) return nullptr;
    const SimpleVector<ZvMcm *> &v = mcms_;
    return v[i];
}

// Searches by id, not position; the two agree after build, but addMcm accepts any id.
ZvMcm *McmManager::getMCM(const int &id) const {
    for (int i = 0; i < mcms_.size(); i++)
        if (mcm(i)->mcmId() == id) return mcm(i);
    return nullptr;
}

void McmManager::addMcm(ZvMcm *m) {
    if (!m) return;
    m->machine(machine_);
    mcms_.insert(m);
}

void McmManager::build(int n, int cpus_per, int total_cpus) {
    clearMcms();
    for (int k = 0; k < n; k++) {
        ZvMcm *m = ZvMcm::allocate();
        m->mcmId(k);
        m->cpus() = BitArray(total_cpus);
        // CPU numbers are machine-wide and stop at total_cpus: build(2, 4, 6) gives module 0 CPUs
        // 0-3 and module 1 CPUs 4-5.
        for (int c = k * cpus_per; c < (k + 1) * cpus_per && c < total_cpus; c++) m->cpus().set(c);
        addMcm(m);
    }
}
