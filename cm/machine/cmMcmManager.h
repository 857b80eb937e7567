// The negotiator's multi-chip modules of one machine: task counts per module and the module check
// of a step's resource-set request (single modules in the library's order first, then groups,
// relaxing the preferred options one at a time).
#ifndef ZV_CM_CMMCMMANAGER_H
#define ZV_CM_CMMCMMANAGER_H

#include <vector>

#include "model/machine/McmManager.h"
#include "model/machine/RSetReq.h"

class cmMcm;
class ZvAdapterUsage;

class cmMcmManager : public McmManager {
public:
    cmMcmManager() {}
    cmMcmManager(const cmMcmManager &o) : McmManager(o) {}
    cmMcmManager &operator=(const cmMcmManager &o) {
        McmManager::operator=(o);
        return *this;
    }
    ~cmMcmManager() override;

    static McmManager *allocMcmMgr() { return new cmMcmManager; }

    // On the module the usage's first module id names.
    void increaseRealResources(CpuUsage *u);
    void decreaseRealResources(CpuUsage *u);
    void increaseRequirementsOnResources(CpuUsage *u);
    void decreaseRequirementsOnResources(CpuUsage *u);
    // On every module.
    void increaseVirtualResourcesByRequirements();
    void decreaseVirtualResourcesByRequirements();
    void initializeRequirementsOnResources();
    void initializeVirtualResources(int space);

    // The module check: instances placed (0 when fewer than min_instances, at most max_instances);
    // in the present it appends one usage per placed instance. pref_level is minus the number of
    // modules of the last combination tried.
    int check_usage(const McmReq &req, const int &min_instances, const int &max_instances,
                    std::vector<RSetUsage *> &usages, const cmMcm *mcm, const int &when,
                    int &pref_level) const;

    // Helpers of the combination search (a combination is a list of module ids).
    void mcmsCpuArray(std::vector<int>::const_iterator &from, std::vector<int>::const_iterator &to,
                      BitArray &out) const;
    int checkSingleMcmUsages(std::vector<int> &cpu_counts, std::vector<int> &adapter_counts,
                             const std::vector<int> &combination, const McmReq &req) const;
    int getNextSingleMcmCombination(std::vector<int> &order, std::vector<int> &combination) const;
    bool getNextMultiMcmCombination(std::vector<int> &order, std::vector<int> &combination) const;

private:
    template <class F>
    void onFirstMcm(CpuUsage *u, F f);
    template <class F>
    void onEveryMcm(F f);
};

#endif
