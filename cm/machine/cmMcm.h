// One multi-chip module of a negotiator machine: the task instances running on it, now and in the
// planners' virtual spaces, with the planner's requirement.
#ifndef ZV_CM_CMMCM_H
#define ZV_CM_CMMCM_H

#include "model/machine/RSetReq.h"
#include "model/machine/ZvMcm.h"

class cmMcm : public ZvMcm {
public:
    cmMcm() {}
    ~cmMcm() override;
    static ZvMcm *allocMcm() { return new cmMcm; }

    operator string() override;

    // One task per call; the usage only chose the module.
    void increaseRealResources(CpuUsage *u);
    void decreaseRealResources(CpuUsage *u);
    void increaseRequirementsOnResources(CpuUsage *u);
    void decreaseRequirementsOnResources(CpuUsage *u);
    void initializeRequirementsOnResources();
    void decreaseVirtualResourcesByRequirements();
    void increaseVirtualResourcesByRequirements();
    void initializeVirtualResources(int space);

private:
    void trace(const char *op);
};

#endif
