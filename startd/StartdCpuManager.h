// The node's CPU manager: the CPUs this daemon may use (its affinity), which it reports as the
// machine's available set.
#ifndef ZV_STARTD_STARTDCPUMANAGER_H
#define ZV_STARTD_STARTDCPUMANAGER_H

#include "model/machine/CpuManager.h"

class StartdCpuManager : public CpuManager {
public:
    StartdCpuManager() {}
    StartdCpuManager(const StartdCpuManager &o) : CpuManager(o) {}
    static CpuManager *allocCpuMgr() { return new StartdCpuManager; }

    // Reads the daemon's allowed CPUs into the available set; non-zero when the set changed.
    int evaluate();
    // The allowed CPUs of this process (empty when they cannot be read).
    static BitArray allowedCpus();
};

#endif
