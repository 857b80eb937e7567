// The negotiator's CPU bookkeeping of one machine: the CPUs its steps use now and in each of the
// planners' virtual spaces, the requirement of the step being planned, and how many instances of
// a CPU request still fit, with the CPUs each would get.
#ifndef ZV_CM_CMCPUMANAGER_H
#define ZV_CM_CMCPUMANAGER_H

#include <vector>

#include "model/machine/CpuManager.h"
#include "model/machine/RSetReq.h"

class cmCpuManager : public CpuManager {
public:
    cmCpuManager() {}
    cmCpuManager(const cmCpuManager &o) : CpuManager(o) {}
    ~cmCpuManager() override;

    static CpuManager *allocCpuMgr() { return new cmCpuManager; }

    // Real use: a step's CPUs given back (increase) or taken (decrease), now and in every space
    // up to the last interfering one.
    void increaseRealResources(CpuUsage *u);
    void decreaseRealResources(CpuUsage *u);
    void increaseRequirementsOnResources(CpuUsage *u);
    void decreaseRequirementsOnResources(CpuUsage *u);
    void initializeRequirementsOnResources();
    // The requirement applied to the spaces from the current through the last interfering one.
    void decreaseVirtualResourcesByRequirements();
    void increaseVirtualResourcesByRequirements();
    void initializeVirtualResources(int space);
    // Whether none of the usage's CPUs is both in use (current space) and in the requirement.
    bool test_schedule_with_requirements(CpuUsage *u);

    // Instances of cpus CPUs that fit (0 when fewer than min_instances): when 0 the present use,
    // when 1 the whole capacity; any other when fits none. In space 0 at present use it appends
    // one new usage per instance (the caller's), lowest free CPUs first, limited to mask.
    int check_usage(const int &cpus, const int &min_instances, const int &max_instances,
                    std::vector<CpuUsage *> &usages, BitArray *mask, const int &when) const;

private:
    void trace(const char *op) const;
    const char *machineName() const;
};

#endif
