/*
 * Tracks a machine's CPUs as two bit sets, those available and those in use, and derives the free
 * ones as their difference. Taking and releasing CPUs changes only the real part of the use.
 */
#include "model/machine/CpuManager.h"

std::atomic<CpuManager::AllocFn> CpuManager::alloc_{nullptr};

CpuManager::CpuManager(const CpuManager &o)
    : Context(), machine_(o.machine_), avail_(o.avail_), used_(o.used_) {}

CpuManager &CpuManager::operator=(const CpuManager &o) {
    if (this != &o) {
        machine_ = o.machine_;
        avail_ = o.avail_;
        used_ = o.used_;
    }
    return *this;
}

// Falls back to a plain CpuManager when no factory is registered or the factory returns null.
CpuManager *CpuManager::allocate() {
    AllocFn fn = alloc_.load();
    CpuManager *m = fn ? fn() : nullptr;
    return m ? m : new CpuManager;
}

void CpuManager::setCpus(int n) {
    if (n < 0) n = 0;
    avail_ = BitArray(n, 1);
    // Real use is carried over and resized to n along with the available set, not cleared.
    BitArray used = used_.real();
    used.resize(n);
    used_.setReal(used);
}

void CpuManager::useCpus(const BitArray &cpus) { used_.real() += cpus; }

void CpuManager::releaseCpus(const BitArray &cpus) { used_.real() -= cpus; }

BitArray CpuManager::freeCpus() const { return avail_ - used_.real(); }

string CpuManager::text() const {
    string t = "avail ";
    t += static_cast<string>(avail_);
    t += " used ";
    t += static_cast<string>(used_.real());
    return t;
}
