// The gang scheduler: machines' CPUs get rows of time slices (levels) in disjoint node sets, and
// each cycle places waiting steps, each domain's top dog first, on a level free on enough machines
// of one set. A top dog that cannot start reserves machines in time; the steps after it in its
// domain may only take what leaves that reservation alone.
#ifndef ZV_CM_GANG_GANG_H
#define ZV_CM_GANG_GANG_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Gdisjset.h"
#include "MatrixManager.h"
#include "Scheduler.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class Accumulator;
class Backfill;
class BitVector;
class ClassRec;
class Node;
class cmMachine;
class cmStep;
class GangSchedulingMatrix;
class OutboundTransAction;
class ZvMachine;

class Gang : public Scheduler {
public:
    explicit Gang(int bitmap_length = 32);
    ~Gang() override;

    void scheduler_init() override;
    void do_dispatching() override;
    // Gang wall-clock limits are the execute node's.
    void manage_wallclockqueue(cmStep *) override {}
    int check_adapter_usage(cmStep *s, cmMachine *m, Node *node, int when, int mpl) override;
    void addMachine(int index, cmMachine *m) override;

    long created() const { return created_; }
    // The machine bit vectors' width, raised to hold machines (a multiple of 32).
    void raiseWidth(int machines);
    MatrixManager &matrixManager() { return matrix_manager_; }
    // The settings, read at every configuration reading (SIGHUP's act next cycle).
    int nodeSubsetSize() const;
    int reorgCycle() const;

    // --- the disjoint-set tree, under "Gdisjsetpath" ---
    void lockSets(const char *who);
    void unlockSets(const char *who);
    bool setsLockedByMe() const { return sets_owner_.load() == std::this_thread::get_id(); }
    using SetTree = std::set<Gdisjset *, Gdisjset::Order>;
    SetTree &sets() { return sets_; }
    // The set holding the machine index, or none.
    Gdisjset *setOf(int index);
    void enqueue(Gdisjset *s) { sets_.insert(s); }
    bool dequeue(Gdisjset *s);
    void init_disjsets();
    // Places a machine that is in no set; the caller holds the machine's lock.
    void do_disjoint_add_node(cmMachine *m);
    int create_subset_by_step(cmStep *s, BitVector &subset, std::vector<cmStep *> &visited);
    static int merge_subset_by_size(int target, const std::vector<BitVector> &in,
                                    const std::vector<int> &in_sizes, std::vector<BitVector> &out,
                                    std::vector<int> &out_sizes);
    void merge_all_disjoint_sets();
    int reorganize_disjoint_sets();
    int InitGangDisjSet(cmStep *s, std::vector<Gdisjset *> &selected);
    int schedule_disjset_select(cmStep *s, std::vector<Gdisjset *> &selected);

    // --- candidates ---
    int IsMachineCandidate(cmMachine *m, cmStep *s);
    int ChkMachineLoad(const std::string &cls, int limit, cmMachine *m);
    int ScanRunningSteps(int limit, cmMachine *m);
    void ChkStartExpression(cmStep *s, Accumulator *from, Accumulator *to, int node);
    // Steps holding a cell of the machine at the level.
    static int running_steps_mpl(cmMachine *m, int level);

    // --- slot searches: 0 placed at work->mpl_id in [beg, end), -1 with the best level ---
    int schedule_gang_slot(cmStep *s, const BitVector &select, Accumulator *acc, int beg, int end,
                           Accumulator *work);
    int schedule_gang_slot_packing(cmStep *s, const BitVector &select, Accumulator *acc, int beg, int end,
                                   Accumulator *work);
    int schedule_gang_slot_blocking(cmStep *s, const BitVector &select, Accumulator *acc, int beg, int end,
                                    Accumulator *work);
    // 0 placed, -1 not now (acc holds the best try, with future slots for a window), -2 no set,
    // -9 no set tried.
    int schedule_by_disjset(cmStep *s, Accumulator *acc, Backfill *window);
    int reserving_nodes_mpl(Backfill *window, const BitVector &machines, int level);

    // --- strategies: 0 or more placed now ---
    int schedule_by_nodes(cmStep *s, Accumulator *acc, int fabric, Backfill *b,
                          std::vector<Backfill *> &backfills);
    int schedule_by_blocking(cmStep *s, Accumulator *acc, int fabric, Backfill *b,
                             std::vector<Backfill *> &backfills);
    int schedule_by_hostlist(cmStep *s, Accumulator *acc, int fabric, Backfill *b,
                             std::vector<Backfill *> &backfills);

    // --- the cycle ---
    // 1 when the top dog started or nothing can be reserved, -1 when it is blocked and reserved.
    int schedule_top_dog(cmStep *s, Backfill *b, std::vector<Backfill *> &backfills);
    int schedule_others(cmStep *s, std::vector<Backfill *> &backfills);
    int go_start_job(cmStep *s, Accumulator *acc, int fabric, int when);
    // Some set has, at one level, as many free CPUs as the step needs at the least (the caller
    // holds the sets).
    bool freeCellsFor(cmStep *s);

    // --- placement by preemption (the caller holds the sets) ---
    // Classes whose running steps the step being placed would preempt (newest name first).
    std::vector<std::string> StartExprRunClassList;
    // Appends to each node's list the machines whose running steps of classes the step's class
    // preempts would make room: every server (cluster-wide), or the step's host list or its
    // node's machines (R, the fixed-machines flag, only traced).
    void resource_by_preemption(cmStep *s, Accumulator *acc);
    void resource_by_preemption(cmStep *s, Accumulator *acc, int R);
    // Removes the machines on which a class that is not to be preempted exceeds the step's
    // START_CLASS limit; empties StartExprRunClassList.
    void TestStartExprRules(cmStep *s, Accumulator *reduced);
    void ChkMachineStartExpr(Accumulator *reduced, const std::string &cls, int limit, int n);
    // 0 when the class is among those to be preempted ("allclasses": any), 1 otherwise.
    int ChkPreemptableList(const std::string &cls);
    // 0 or more: placed (acc holds machines, columns and level) and the chosen steps preempted;
    // -2 nothing found, -1 no set qualifies, 1 no set holds a rescheduled step's machine.
    int schedule_by_preempt_disjset(cmStep *s, Accumulator *acc, Backfill *b,
                                    std::vector<Backfill *> &backfills, int fixed_machines);
    // In one set, the lowest level at which offering its preemptable steps of that level one by
    // one lets a slot search place the step; reduced gets the placement and the steps.
    int schedule_by_preemption(Gdisjset *set, const BitVector &members, cmStep *s, Accumulator *reduced,
                               int fixed_machines);
    // The slot searches: 0 placed (preempt's run and column lists), -2 not.
    int schedule_preempt_gang_slot(cmStep *s, const std::vector<BitVector> &node_vectors,
                                   Accumulator *preempt, int fixed_machines);
    int schedule_preempt_gang_slot_recursive(cmStep *s, const std::vector<BitVector> &node_vectors,
                                             Accumulator *preempt);
    int schedule_preempt_gang_slot_packing(cmStep *s, const std::vector<BitVector> &node_vectors,
                                           Accumulator *preempt, int fixed_machines);
    int schedule_preempt_gang_slot_blocking(cmStep *s, const std::vector<BitVector> &node_vectors,
                                            Accumulator *preempt, int fixed_machines);
    // Preempts the accumulator's steps for s, each waited for by s's start or resume order.
    void update_machine_step_preemption(std::vector<Backfill *> &backfills, cmStep *s, Accumulator *acc);
    // Before a start or resume: preempts the steps of classes s's class preempts by an ALL rule on
    // the placement's machines in its set.
    void do_preempt_alls(cmStep *s, Accumulator *acc);

    // --- orders behind preemption (thread bodies; the argument is the step, with a reference) ---
    static void sendJobStart(void *step);
    static void sendJobResume(void *step);
    // Waits up to 160 s for each step preempted for s to leave Preempt Pending (one that does not
    // is vacated, to run again later), at most 180 s in all, then queues the order.
    static void sendJobOrder(cmStep *s, OutboundTransAction *order);

    // --- rescheduling recovered and preempted steps on their own machines ---
    void schedule_recovery_steps(std::vector<Backfill *> &backfill_list);
    void schedule_preempted_steps(std::vector<Backfill *> &backfill_list);
    void reschedule_steps(std::vector<Backfill *> &backfill_list, int kind);
    // 0 the step fits now at the level it was given; -3 retry later; other negative: not now.
    int reschedule_step(cmStep *s, Gdisjset *set, Backfill *record, std::vector<Backfill *> *list,
                        Accumulator *attempt, int kind);
    // Puts the step back into its machines' cells at its level; kind 1 then Resume Pending and
    // the resume order; kind 0 (found running) keeps the cells it holds there, moves those at other
    // levels, and gives its machines' held-back initiators up. -1 when a machine has too few free
    // columns (nothing kept).
    int reassign_step(cmStep *s, int kind);

    // --- accounting (the caller holds "Update Queues") ---
    // A step leaving its machines: its cells are freed and, inside the cycle, its set gets its
    // CPUs back (outside it the next cycle's count does).
    void stepLeaves(cmStep *s);
    // A running step found after a restart: its initiators are held back on its machines, which
    // no other step is placed on until the recovery pass has put it back into their rows.
    void recovered(cmStep *s);
    // Its cells on the machines whose rows have columns and no cell of it, at the level it had
    // (again each cycle: a machine may report only after the step was found).
    void takeRecoveredCells(cmStep *s);
    // The level a step had when it was found (-1 none), while it is on the recovery path.
    int recoveredLevel(cmStep *s) const;
    // Initiators held back per step and machine, given up once each.
    std::map<std::pair<cmStep *, cmMachine *>, int> recovery_counted_;
    std::set<cmStep *> recoverypath;  // under "Update Queues"

    // --- matrices to the execute nodes ---
    // Registers the matrix and pushes it (104) to each of its nodes, committing at the first
    // slice start (counted from the epoch, the origin of every matrix's turns) at or after now + D
    // (the transmission delay, at least 1 s, doubled per retry); commit times only grow, so they
    // name one matrix each. A matrix without nodes is neither registered nor sent.
    void do_matrix_send(GangSchedulingMatrix *m);
    // Twice the mean positive level delay of the named machines; -1 when half or fewer have one.
    double transmissionDelay(Vector<string> &nodes);
    // At the end of a cycle: a copy of each set's matrix whose rows changed (every set when all,
    // each broadcast cycle, or after a matrix was discarded) goes to its nodes, without the rows
    // of members not known yet (no CPUs reported, or running steps not all found since this
    // daemon's start or the machine's return). The caller holds the sets and "Update Queues"; the
    // machines are locked here one at a time.
    void pushMatrices();
    // Answers a node's request: the registered matrices that name it (105), on a thread.
    void refreshMatrix(ZvMachine *machine);
    // Set when a matrix was given up: the next push goes to every set.
    std::atomic<bool> broadcast_matrix{false};
    // Gang cycles since every set's matrix last went out.
    int cycles_since_broadcast = 0;

    int reorg_counter = 0;
    // The cycle's domains whose top dog is blocked, its deadline (0 none) and limit.
    std::map<int, bool> blocked_domains_;
    long long cycle_deadline_ = 0;
    int cycle_limit_ = 0;
    int cycle_steps_looked_at = 0;
    long long last_complete_cycle = 0;
    unsigned int fabric_rotation = 0;

private:
    // Gives up the initiators held back for the step on the machine (the caller holds its lock).
    void releaseRecovery(cmStep *s, cmMachine *m);
    // The recovery path without the step; its mark is cleared.
    void leaveRecovery(cmStep *s);
    // Both, on every machine it was counted on (no machine lock held).
    void endRecovery(cmStep *s);
    std::map<cmStep *, int> recovery_level_;
    // What the last kind-0 reassignment moved: cells taken at the level and machines they
    // were taken on, cells given up per other level.
    int reassign_taken_ = 0, reassign_machines_ = 0;
    std::map<int, std::pair<int, int>> reassign_released_;
    int schedule_placed(cmStep *s, Backfill *b, std::vector<Backfill *> &backfills, int &fabric,
                        std::vector<std::unique_ptr<Accumulator>> &accs, int &last);
    int search(int kind, cmStep *s, Gdisjset *set, Accumulator *acc, int beg, int end, Accumulator *work);
    // Whether the node-count search's first try (first set, its first level) takes every node's
    // most instances from acc's candidates alone; then that placement is acc's (0), else -1 (-2:
    // more candidates would not help).
    int placedOnFirstTry(cmStep *s, Accumulator *acc);
    // The server list as the node-count scan walked it, for the slot searches of that scan's
    // step (nothing re-sorts the list meanwhile); null: they take it afresh.
    const std::vector<cmMachine *> *scan_walk_ = nullptr;
    void noteStartExpr(cmMachine *m, const std::string &cls, int running, int limit);
    static std::vector<cmMachine *> c_servers();
    // A strategy's last way: placement by preemption over the machines it found free.
    int preemptFallback(cmStep *s, Accumulator *A, Backfill *B, std::vector<Backfill *> &backfills,
                        int fixed_machines);
    // The machines a slot search tries: those of the steps offered, then the rest by index.
    std::vector<cmMachine *> preemptCandidates(cmStep *s, const std::vector<BitVector> &node_vectors,
                                               Accumulator *preempt, int admission, BitVector &combine);
    // Packing (block 0) and blocking of a one-node step's counted tasks.
    int schedule_preempt_gang_slot_tasks(cmStep *s, const std::vector<BitVector> &node_vectors,
                                         Accumulator *preempt, int fixed_machines, int block);

    long created_;
    MatrixManager matrix_manager_;
    SetTree sets_;
    std::mutex sets_lock_;  // "Gdisjsetpath"
    std::atomic<std::thread::id> sets_owner_{};
    int logged_subset_size_ = 0;
};

#endif
