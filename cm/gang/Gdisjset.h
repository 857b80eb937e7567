// A disjoint node set of the gang scheduler: machines whose time slices line up, with the same
// level count on every node and, per level, the free CPU columns of the set, so that placement can
// pick a set and a level without walking the nodes. A running gang step lies wholly in one set.
//
// Sets have no lock of their own: the scheduler's "Gdisjsetpath" guards them. Node operations are
// made with the machine's lock held, unless the operation says it locks the machines itself.
#ifndef ZV_CM_GANG_GDISJSET_H
#define ZV_CM_GANG_GDISJSET_H

#include <vector>

#include "util/BitArray.h"

class GangSchedulingMatrix;
class cmMachine;
class cmStep;

class Gdisjset {
public:
    explicit Gdisjset(int bits);
    ~Gdisjset();
    Gdisjset(const Gdisjset &) = delete;
    Gdisjset &operator=(const Gdisjset &) = delete;

    // Counts start again for a new cycle; the members stay.
    void set_reset_data();
    // Adds a machine (its row joins the set's matrix) and counts it.
    void set_node_add(cmMachine *m, bool update);
    // Adds the machines of the list or of the vector, each under its lock (taken here).
    void set_node_add(const std::vector<cmMachine *> &machines);
    void set_node_add(const BitVector &nodes);
    // Counts a member once (twice in one cycle counts it twice). With update, a changed level
    // count is given to every counted node at once (the machine's lock is let go meanwhile).
    void set_node_update(cmMachine *m, bool update);
    // Gives the pending level counts to the counted nodes (locking each).
    void update_mpl_counts();
    void set_node_delete(cmMachine *m);
    // A step starting at level (negative cpus and nodes) or leaving it (positive).
    void set_mpl_update(int level, int cpus, int nodes);
    // Adds every node of the other set (which stays as it is).
    void set_merge(Gdisjset *other);
    // Moves the machines of part (members or not) to a new set of this domain, returned.
    Gdisjset *set_bisect(const BitVector &part);
    bool holds(int index) const { return set_node_vec.test(index); }
    int freeCpus(int level) const {
        return level >= 0 && level < static_cast<int>(set_mpl_cpus.size()) ? set_mpl_cpus[level] : 0;
    }

    // Tree order: lowest free level, then fewest nodes, domain, id.
    struct Order {
        bool operator()(const Gdisjset *a, const Gdisjset *b) const;
    };

    int set_cur_mpl_cnt = 0;
    int new_cur_mpl_cnt = 0;
    int set_max_mpl_cnt = 0;
    int new_max_mpl_cnt = 0;
    int set_cpus = 0;
    int set_nodes = 0;
    int set_node_cnt = 0;
    int set_class_domain = 0;
    int set_id = 0;
    BitVector set_node_vec;
    BitVector set_counted_vec;
    int set_avail_mpl = 1;
    int new_set_avail_mpl = 1;
    std::vector<int> set_mpl_cpus;
    // The running steps on the nodes that the waiting step may preempt (mode 1: ALL and ENOUGH
    // rules, 0: ALL only), in the order they are to be taken: ALL first, then by bias (how well the
    // step's size matches the need), preemptions, preemption time. The caller holds the sets.
    void set_preemptable_create(cmStep *waiting, const BitVector &nodes, int mode);
    static bool step_preempt_prio_compare(const cmStep *a, const cmStep *b);
    std::vector<cmStep *> preemptable_steppath;
    int preempt_all_steps = 0;
    GangSchedulingMatrix *set_matrix = nullptr;

private:
    void grow(bool keep_counted);
    void addFree(cmMachine *m, int from, int to);
    // The lowest level with a free column, else the current level count.
    int lowestFreeLevel() const;
};

#endif
