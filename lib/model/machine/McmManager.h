// The multi-chip modules of one machine, in id order (ids 0 .. n-1).
#ifndef ZV_MODEL_MCMMANAGER_H
#define ZV_MODEL_MCMMANAGER_H

#include <atomic>

#include "model/core/Context.h"
#include "stream/Vector.h"

class ZvMachine;
class ZvMcm;

class McmManager : public Context {
public:
    McmManager() : machine_(nullptr), mcms_(0, 5) {}
    McmManager(const McmManager &o);
    McmManager &operator=(const McmManager &o);
    ~McmManager() override;

    int sub_type() const override { return ZV_CPUMANAGER_TYPE; }
    // Which module a device belongs to; no device is known to belong to one here (-1).
    virtual int getDeviceMcmId(const char *device) const;

    ZvMachine *machine() const { return machine_; }
    void machine(ZvMachine *m);

    int mcmCount() const { return mcms_.size(); }
    ZvMcm *mcm(int i) const;
    // The module with that id, or none.
    ZvMcm *getMCM(const int &id) const;
    // Appends a module (the manager owns it from then on).
    void addMcm(ZvMcm *m);
    // Builds n modules with cpus_per CPUs each (module k has CPUs k*cpus_per ...).
    void build(int n, int cpus_per, int total_cpus);
    const SimpleVector<ZvMcm *> &mcmList() const { return mcms_; }

    typedef McmManager *(*AllocFn)();
    static void registerAlloc(AllocFn fn) { alloc_.store(fn); }
    static McmManager *allocate();

protected:
    void clearMcms();

    ZvMachine *machine_;
    SimpleVector<ZvMcm *> mcms_;
    // Set by every machine a daemon makes, on whichever thread makes it.
    static std::atomic<AllocFn> alloc_;
};

#endif
