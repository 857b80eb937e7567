// The backfill scheduler: placement of one step in the current what-if space (by nodes, host
// list, packing, blocking or task geometry, one fabric after another), its virtual assignment,
// the START_CLASS constraints with the top dog's reserved future, and the cycle's set-up.
//
// Everything here runs on the negotiate thread inside a cycle that holds "serverpath" and
// "Update Queues"; the strategies lock one machine at a time.
#ifndef ZV_CM_SCHED_HARD_H
#define ZV_CM_SCHED_HARD_H

#include <functional>
#include <utility>
#include <vector>

#include "PreemptResourcesTracker.h"
#include "Scheduler.h"
#include "util/UiList.h"

class Accumulator;
class Backfill;
class ClusterAvailabilitySpace;
class Machine_Allocation;
class Node;
class NodeMachineUsage;
class cmReservation;

class Hard : public Scheduler {
public:
    explicit Hard(int bitmap_length = 32) : Scheduler(BACKFILL, bitmap_length) {}
    // Whether the step fits in the current virtual space with the requirement parts the caller
    // prepared added to what the space holds; false (with one trace line) at the first overbooked
    // limit. Changes no amount (only the machines' current run class is rebound).
    bool test_schedule_with_requirements(cmStep *s, PreemptResourcesTracker::_backfill_preempt_method method);

    // --- placement ---
    // A placement of the whole step now (whatfor 0) or machines for an advance reservation
    // (whatfor 1, over RESserverpath): a new accumulator the caller owns, or null. A preempted
    // step is answered by the suspend test alone (an accumulator without machines).
    Accumulator *schedule_step(cmStep *s, int whatfor);
    // The strategies: 0 when the whole step was placed in acc, -1 otherwise.
    int schedule_by_nodes(cmStep *s, Accumulator *acc, int fabric, Backfill *window,
                          UiList<Backfill> *windows, int whatfor);
    int schedule_by_hostlist(cmStep *s, Accumulator *acc, int fabric, Backfill *window,
                             UiList<Backfill> *windows, int whatfor);
    int schedule_by_packing(cmStep *s, Accumulator *acc, int fabric, Backfill *window,
                            UiList<Backfill> *windows, int whatfor);
    int schedule_by_blocking(cmStep *s, Accumulator *acc, int fabric, Backfill *window,
                             UiList<Backfill> *windows, int whatfor);
    int schedule_by_task_geometry(cmStep *s, Accumulator *acc, int fabric, Backfill *window,
                                  UiList<Backfill> *windows, int whatfor);
    // Offers one machine (locked by the caller) to the geometry's rows: 1 complete, 0 go on,
    // anything else stop with failure.
    int check_all_nodes(cmStep *s, Accumulator *acc, Backfill *window, UiList<Backfill> *windows,
                        cmMachine *m, int &nodesToGo, int whatfor);

    // --- completing a walk ---
    int minimum_nodes(cmStep *s, Accumulator *acc);
    int preference_nodes(cmStep *s, Accumulator *acc, int whatfor);
    int process_secondary_nodes(cmStep *s, Accumulator *acc, Backfill *window, cmMachine *m, int prefer,
                                int seq);
    int move_top_row_down(cmStep *s, Accumulator *acc, Backfill *window, int &nodesToGo);
    int preference_nodes_for_tg(Backfill *window, cmStep *s, Accumulator *acc);

    // --- virtual assignment (the caller holds the step's lock) ---
    // Books the placement on the step's nodes: machines, CPUs and adapters, every machine of the
    // placement locked meanwhile.
    void virtual_assign_step(cmStep *s, Accumulator *placement, bool reinitAdapters);
    void virtual_unassign_step(cmStep *s);
    void virtual_assign_cpus_adps(NodeMachineUsage *usage, Machine_Allocation *a, int count);
    void virtual_assign_adapters(cmStep *s, Node *node, cmMachine *m, NodeMachineUsage *usage, int taskCount,
                                 int fabric);
    void virtual_free_res_adapters(cmStep *s);

    // --- START_CLASS and the top dog ---
    int checkStartClass(cmStep *s, bool with_requirements) override;
    int checkStartClass(cmStep *s, cmMachine *m, bool with_requirements) override;
    void setTopDogStartClassConstraints(cmStep *topDog);
    int compute_top_dog_interference(cmStep *s, cmStep *topDog);
    bool do_dispatching_time_is_up(long deadline, const char *label);

    // --- the cycle's set-up: the classes' free machines and initiators recounted ---
    void initializeResources(int &machinesWithFreeInitiators, int &domains);

    // Raised by every call that reaches the fabric loop, so that calls start at other fabrics.
    unsigned int fabric_rotation = 0;
    // The machines gathered for advance reservations, in their order (whatfor 1).
    std::vector<cmMachine *> RESserverpath;

    // --- the cycle (the caller holds "serverpath" and "Update Queues") ---
    // Marks each waiting step (system-preempted, then the global wait queue) that a step further
    // on in that order may preempt: the collection then holds it to the cycle's end.
    void computeStepPreemptDependencies();
    void computeStepPreemptDependencies(const std::vector<cmStep *> &order);
    // One cycle: takes "serverpath" and "Update Queues" itself.
    void do_dispatching() override;
    // One queue (a cm::WalkQueue) in its order; one step, locked by the caller.
    void do_dispatching(int queue, cmStep *&topDog, long &deadline);
    // An active reservation's waiting steps (reswaitpath) in their order.
    void do_dispatching(cmReservation *r, cmStep *&topDog, long &deadline);
    void do_dispatching_schedule_step(cmStep *s, int &index, long &now, cmStep *&topDog);
    // The step's earliest future start over the running and starting work's and the reservations'
    // end times, booked in space 1 (true), or none (false). The spaces in use are the same on return.
    bool compute_top_dog_start_time(cmStep *s);
    // (start, end) of the reservations not cancelled, complete or over, by start; each read under
    // the reservation's lock.
    static std::vector<std::pair<long long, long long>> reservationPeriods(const char *who);
    // Searches the space's time points stretch by stretch until one holds a placement (the space's
    // best). A stretch holds the points at which a step of W seconds begun there runs into the same
    // reservations: it ends at the first point from which such a step would run into one more, or
    // no longer into one (the reservation's end).
    static void walkSubIntervals(ClusterAvailabilitySpace &space,
                                 const std::vector<std::pair<long long, long long>> &periods, long long W,
                                 const char *who);
    // Room for the step by preemption: the top dog's reservation, or the shortest prefix of its
    // candidates in the sort heuristic's order. True when the step went to the collection.
    bool schedule_step_using_preemption(cmStep *s, cmStep *&topDog);
    // The immediate steps the cycle did not place: JobNotRun and Not Run.
    void refuseImmediateSteps();
    // Whether a step placed to run (whatfor 0) on m would run into one of its reservations; logged.
    bool overlapsReservation(cmStep *s, cmMachine *m, int whatfor, const char *strategy);
    // Whether the step being placed is bound to a reservation that does not hold m; logged.
    bool outsideReservation(cmStep *s, cmMachine *m);
    // The active reservations' step of the cycle (under "Update Queues").
    void dispatchReservations(cmStep *&topDog, bool preempted_top_dog, long long deadline);
    // Steps looked at by all cycles so far (the tests count cycles by them).
    long long steps_looked_at = 0;

private:
    // The walk of one queue (a tree in its order), in place.
    template <class Tree>
    void walkQueue(const Tree &tree, cmStep *&topDog, long &deadline);
    // The reservation the step being placed is bound to (a reference, for the placement's length).
    cmReservation *placing_res_ = nullptr;
    // The machine tree of a walk: RESserverpath for whatfor 1, else the server list.
    std::vector<cmMachine *> machineTree(int whatfor);
    // The order a placement walks the machine tree in (see passOrder).
    std::vector<cmMachine *> walkOrder(int whatfor);
    // Set while the top dog's future start is searched.
    bool planning_top_dog_ = false;
    // The server list in its order while a cycle holds "serverpath", copied again only when an
    // insert or remove changed it (a placement re-sorts the machines it used).
    const std::vector<cmMachine *> &cycleServerList();
    bool in_cycle_ = false;
    // The steps the last cycle marked, a reference each: the next one unmarks them unless it marks
    // them again.
    std::vector<cmStep *> marked_;
    std::vector<cmMachine *> server_list_;
    unsigned long long server_list_generation_ = 0;
    bool server_list_read_ = false;
    // The free task slots of the allocation's machine for packing and blocking.
    int freeSlots(cmStep *s, Node *first, Machine_Allocation *a, UiList<Backfill> *windows, int whatfor);
};

#endif
