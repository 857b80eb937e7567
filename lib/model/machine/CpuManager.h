// The CPU bookkeeping of one machine: which CPUs it has and which are in use, read across the
// planners' virtual spaces. Each program may make its managers of its own subclass (registerAlloc).
#ifndef ZV_MODEL_CPUMANAGER_H
#define ZV_MODEL_CPUMANAGER_H

#include <atomic>

#include "model/core/Context.h"
#include "model/machine/ResourceAmount.h"
#include "text/zvstring.h"
#include "util/BitArray.h"

class ZvMachine;

class CpuManager : public Context {
public:
    CpuManager() : machine_(nullptr) {}
    CpuManager(const CpuManager &o);
    CpuManager &operator=(const CpuManager &o);
    ~CpuManager() override {}

    int sub_type() const override { return ZV_CPUMANAGER_TYPE; }
    using Context::fetch;

    ZvMachine *machine() const { return machine_; }
    void machine(ZvMachine *m) { machine_ = m; }

    // The machine's CPUs (bit i: CPU i is there to be used).
    BitArray &availCpusBArray() { return avail_; }
    const BitArray &availCpusBArray() const { return avail_; }
    // Gives the machine n CPUs, all free.
    void setCpus(int n);
    ResourceAmountEnh<BitArray> &usedCpusBArray() { return used_; }
    const ResourceAmountEnh<BitArray> &usedCpusBArray() const { return used_; }
    // Real use: CPUs taken and given back.
    void useCpus(const BitArray &cpus);
    void releaseCpus(const BitArray &cpus);
    // Available CPUs not in real use.
    BitArray freeCpus() const;
    int freeCpuCount() const { return freeCpus().ones(); }

    // "avail <set> used <set>"
    virtual string text() const;

    // The program's factory: every CPU manager the library makes comes from it.
    typedef CpuManager *(*AllocFn)();
    static void registerAlloc(AllocFn fn) { alloc_.store(fn); }
    static CpuManager *allocate();

protected:
    ZvMachine *machine_;
    BitArray avail_;
    ResourceAmountEnh<BitArray> used_;
    // Set by every machine a daemon makes, on whichever thread makes it.
    static std::atomic<AllocFn> alloc_;
};

#endif
