// The order in which the backfill planner offers a waiting step its preemption candidates: one
// sorter per cluster-wide limit the step would break by starting (its user's or group's running
// steps or tasks, its job queue daemon's scheduled steps, floating resources) and two that always
// apply, merged by drawing from them at random so that no single limit rules the choice.
#ifndef ZV_CM_SCHED_JOBSORTHEURISTIC_H
#define ZV_CM_SCHED_JOBSORTHEURISTIC_H

#include <random>
#include <string>
#include <vector>

class ResourceUpdatingContainer;
class cmStep;

// One candidate: its container, its step, kind 0 running or 1 starting, its place in the
// candidates when the heuristic was built.
struct StepPosition {
    StepPosition(ResourceUpdatingContainer *c, int i);
    ResourceUpdatingContainer *container;
    cmStep *step;
    int kind;
    int index;
    bool taken = false;
};

// The tie-break of equal values: fewer preemptions first, then the older last preemption, then
// the smaller identifier.
bool greater_than_heuristic_2(cmStep *a, cmStep *b);
// Most helpful first toward a need: a value that covers it beats one that does not; among those
// that cover it the least waste, among the others the largest.
template <class T>
bool greater_than_heuristic(T a, T b, T need) {
    if (a < need) return b < need && a > b;
    return b < need || a < b;
}

class StepSorter {
public:
    StepSorter(cmStep *s, const std::vector<StepPosition *> &p) : step(s), positions(p) {}
    virtual ~StepSorter() = default;
    virtual void sort() = 0;
    size_t size() const { return positions.size(); }
    std::vector<StepPosition *>::iterator begin() { return positions.begin(); }
    std::vector<StepPosition *>::iterator end() { return positions.end(); }

    cmStep *step;
    std::vector<StepPosition *> positions;  // the sorter's own order
};

// Sorts by a value per position toward a need; what a value is and which positions go first is
// the kind's.
class ValueSorter : public StepSorter {
public:
    enum Kind {
        USER_STEPS,
        GROUP_STEPS,
        MACHINE_STEPS,
        USER_TASKS,
        GROUP_TASKS,
        FLOATING,
        ALL_ENOUGH,
        NUMBER_NODES
    };
    ValueSorter(Kind k, cmStep *s, const std::vector<StepPosition *> &p, long long need,
                const std::string &resource = "");
    void sort() override;
    // Whether a comes before b.
    bool before(const StepPosition *a, const StepPosition *b) const;
    static const char *kindName(Kind k);

    Kind kind;
    long long need;
    std::string resource;
    std::vector<long long> values;  // by position index
};

class JobSortHeuristic {
public:
    JobSortHeuristic(cmStep *s, std::vector<ResourceUpdatingContainer *> *candidates);
    ~JobSortHeuristic();
    JobSortHeuristic(const JobSortHeuristic &) = delete;
    JobSortHeuristic &operator=(const JobSortHeuristic &) = delete;
    // Rewrites the candidates in the merged order; the draw is seeded with the clock's second,
    // so two sorts within one second draw alike.
    void sort();
    const std::vector<StepSorter *> &sorters() const { return sorters_; }

private:
    cmStep *step_;
    std::vector<StepPosition *> positions_;
    std::vector<StepSorter *> sorters_;
    std::vector<ResourceUpdatingContainer *> *candidates_;
};

#endif
