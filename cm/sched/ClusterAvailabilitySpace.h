// What the backfill planner searches when a step cannot start on what is free: an ordered array
// of pieces of work whose resources can be given back. Moving the current index forward gives back
// the resources of the entries passed over (in the current virtual space), moving it back takes
// them again; at each index the step's placement is tried. The top-dog space holds running and
// starting work by end time; the preemption space holds what the step may preempt.
#ifndef ZV_CM_SCHED_CLUSTERAVAILABILITYSPACE_H
#define ZV_CM_SCHED_CLUSTERAVAILABILITYSPACE_H

#include <vector>

class Accumulator;
class Hard;
class ResourceUpdatingContainer;
class ClusterAvailabilitySpace;
class cmStep;

struct ClusterAvailabilitySpaceIter {
    int index;
    ClusterAvailabilitySpace *space;
    // Moves the space to the index and answers whether the step fits there.
    int operator*() const;
};

class ClusterAvailabilitySpace {
public:
    enum { NO_SOLUTION = 100000000 };
    ClusterAvailabilitySpace(cmStep *s, Hard *h) : step(s), scheduler(h) {}
    virtual ~ClusterAvailabilitySpace();
    ClusterAvailabilitySpace(const ClusterAvailabilitySpace &) = delete;
    ClusterAvailabilitySpace &operator=(const ClusterAvailabilitySpace &) = delete;

    void initialize() { retrieveResourceContainers(); }
    virtual void setCurrentIndex(ClusterAvailabilitySpaceIter it);
    void reset() { setCurrentIndex({-1, this}); }
    bool solutionExistsAtCurrentIndex();
    // The caller holds the step's write lock; it is given up and taken again inside.
    virtual void retrieveResourceContainers() = 0;
    // The lowest index in [lo, hi) at which the step fits (hi when none): a step that fits at one
    // index fits at every later one.
    int lowerBound(int lo, int hi);

    std::vector<ResourceUpdatingContainer *> containers;  // owned
    bool empty = true;
    cmStep *step;
    int current_index = -1;
    int probe_index = -1;
    int solution_index = NO_SOLUTION;
    int solution_time = 0;
    Accumulator *best = nullptr;  // owned
    Hard *scheduler;
    int count = 0;

protected:
    void clearContainers();
};

class ClusterAvailabilityTDSpace : public ClusterAvailabilitySpace {
public:
    using ClusterAvailabilitySpace::ClusterAvailabilitySpace;
    void setCurrentIndex(ClusterAvailabilitySpaceIter it) override;
    void retrieveResourceContainers() override;
    void printResourceContainers() const;

    int unique_end_times = 0;
    int gathered = 0;
};

class ClusterAvailabilityPreemptSpace : public ClusterAvailabilitySpace {
public:
    using ClusterAvailabilitySpace::ClusterAvailabilitySpace;
    void retrieveResourceContainers() override;
};

#endif
