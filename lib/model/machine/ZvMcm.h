// One multi-chip module of a machine: its CPUs, its adapters and the task instances running on it.
#ifndef ZV_MODEL_ZVMCM_H
#define ZV_MODEL_ZVMCM_H

#include "model/core/Context.h"
#include "model/machine/ResourceAmount.h"
#include "stream/Vector.h"
#include "text/zvstring.h"
#include "util/BitArray.h"

class ZvMachine;
class ZvAdapter;

class ZvMcm : public Context {
public:
    ZvMcm() : _mcm_id(-1), machine_(nullptr), adapters_(0, 5) {}
    ~ZvMcm() override {}

    int sub_type() const override { return ZV_MCM_TYPE; }
    using Context::fetch;
    Element *key() override { return Element::allocate_int(_mcm_id); }
    bool matches(Element *e) override;
    int enableRoute() override { return 1; }
    // The module's text: its used CPUs.
    virtual operator string();

    int mcmId() const { return _mcm_id; }
    void mcmId(int id) { _mcm_id = id; }
    BitArray &cpus() { return cpus_; }
    const BitArray &cpus() const { return cpus_; }
    ZvMachine *machine() const { return machine_; }
    void machine(ZvMachine *m) { machine_ = m; }
    // The module's switch adapters (the machine holds them).
    SimpleVector<ZvAdapter *> &adapters() { return adapters_; }
    ResourceAmount<int> &tasksRunning() { return _tasks_running; }
    const ResourceAmount<int> &tasksRunning() const { return _tasks_running; }

    // Less loaded modules first (fewer tasks running now), then by id.
    bool operator<(const ZvMcm &o) const;

    typedef ZvMcm *(*AllocFn)();
    static void registerAlloc(AllocFn fn) { alloc_ = fn; }
    static ZvMcm *allocate();

protected:
    int _mcm_id;
    BitArray cpus_;
    ZvMachine *machine_;
    SimpleVector<ZvAdapter *> adapters_;
    ResourceAmount<int> _tasks_running;
    static AllocFn alloc_;
};

#endif
