// A step's usage record on one of its machines: the dispatch usages of every dispatch there, each
// held by reference. The step's usage total is summed from them.
#ifndef ZV_MODEL_MACHINEUSAGE_H
#define ZV_MODEL_MACHINEUSAGE_H

#include "text/zvstring.h"
#include "util/SimpleVector.h"

class DispatchUsage;

class MachineUsage {
public:
    explicit MachineUsage(const string &machine_name);
    ~MachineUsage();
    MachineUsage(const MachineUsage &) = delete;
    MachineUsage &operator=(const MachineUsage &) = delete;

    const string &machineName() const { return machine_name_; }
    // Appends the usage and takes a reference on it.
    void addDispatchUsage(DispatchUsage *usage);
    int dispatchUsageCount() const { return usages_.size(); }
    DispatchUsage *dispatchUsageAt(int i) const;

private:
    string machine_name_;
    SimpleVector<DispatchUsage *> usages_;
};

#endif
