// The scheduling policy. Its kind is what the rest of the negotiator asks (never the setting):
// 0 hold-and-defer, 1 backfill, 2 external, 3 gang.
#ifndef ZV_CM_SCHEDULER_H
#define ZV_CM_SCHEDULER_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "sched/SharedMaps.h"
#include "text/zvstring.h"
#include "util/UiList.h"

class Accumulator;
class Backfill;
class Machine_Allocation;
class Slot;
class CpuUsage;
class Node;
class cmMachine;
class cmStep;

class Scheduler {
public:
    enum Kind { HOLD_AND_DEFER = 0, BACKFILL = 1, EXTERNAL = 2, GANG = 3 };
    Scheduler(int kind, int bitmap_length) : NumberOfBits(bitmap_length), kind_(kind) {}
    virtual ~Scheduler() = default;
    int kind() const { return kind_; }
    int bitmapLength() const { return NumberOfBits; }

    // Machines with free initiators (the backfill cycle recounts them).
    int free_machines = 0;
    // Clock seconds of the last machine change that invalidates the steps' machine maps.
    long long domain_changed = 1;
    // Counts every such change: maps made in the same clock second as a change know by it whether
    // they saw the change, so a burst of cycles within that second does not remake every map.
    long long domain_generation = 0;
    // Machine maps made or brought up to date (not the calls that found them current), for tests.
    static std::atomic<long> maps_made;
    int num_domains = 0;
    // Words of the policies' own.
    int policy_word[3] = {0, 0, 0};
    // Length of every machine map, in bits: raised by 32 so that it stays above the machine count.
    int NumberOfBits;

    // The virtual operations, in their slot order.
    // Groups the classes that share machines into domains (at start-up, before scheduling).
    virtual void scheduler_init();
    // One negotiation cycle.
    virtual void do_dispatching() { cycles_++; }
    // The machine changed in a way that invalidates the steps' maps (its classes or initiators,
    // its place on the server list). The caller holds the machine's lock or "serverpath".
    virtual void inform_changes(cmMachine *m);
    // Files a running step in the wall-clock queues (its limits' end times), or takes it out once
    // it no longer runs.
    virtual void manage_wallclockqueue(cmStep *s);
    int cycles() const { return cycles_; }
    // Resource sets of the node's tasks on the machine: the instances the machine's sets can give
    // (2147483647 when they do not limit it; 0 when they cannot serve it). With when 0 the CPU
    // usages found go to keep (the caller's) when it is given, else they are dropped.
    virtual int check_rset_usage(Node *node, cmMachine *m, std::vector<CpuUsage *> *keep, int when);
    // Whether the machine's adapters can serve the node's step (above 0) at the level: a step not
    // started (or any when of 1, 2, 3) asks them afresh, a started one whether the adapters it
    // uses there can go on serving it.
    virtual int check_adapter_usage(cmStep *s, cmMachine *m, Node *node, int when, int mpl);
    int check_au_for_nonstarted_job(cmStep *s, cmMachine *m, Node *node, int when, int mpl);
    int check_au_for_started_job(cmStep *s, cmMachine *m, Node *node, int when, int mpl);
    // Whether the rset check applies to the step on that machine at all.
    static bool rsetChecked(cmStep *s, cmMachine *m);
    // Whether a failed rset check lets the step go on (affinity only preferred).
    static bool affinityOnlyPreferred(cmStep *s);

    // A machine of the configuration, by its number in the machine table.
    virtual void addMachine(int index, cmMachine *m) {
        (void)index;
        (void)m;
    }
    // Start-class constraints (none in the base).
    virtual int checkStartClass(cmStep *s, bool with_requirements) {
        (void)s;
        (void)with_requirements;
        return 0;
    }
    virtual int checkStartClass(cmStep *s, cmMachine *m, bool with_requirements) {
        (void)s;
        (void)m;
        (void)with_requirements;
        return 0;
    }

    // --- one node on one machine in the current what-if space (the caller holds its lock) ---
    // 0 when the node fits now, -1 with one trace line (and, for an immediate step, a reason in
    // its messages). May fill the allocation's usages.
    int check_resources(Node *node, Machine_Allocation *a);
    // What a machine's consumables set aside for a node lasts one placement attempt: a new
    // attempt (the step placement moves this on) finds the machine's resolutions of an older
    // one gone, so a step that was not placed holds back nothing from the next.
    static unsigned long placement_attempt;
    // Drops the machine's resolutions of an older attempt than the present one.
    static void forgetOlderResolutions(cmMachine *m);
    // The resource-set instances the machine gives the node; with when 0 the usages found go to
    // the allocation.
    int check_rset_usage(Node *node, Machine_Allocation *a, int when);
    // The node's tasks the machine can still take now, narrowed by the top dogs' windows.
    int get_free_machine_slots(cmStep *s, Node *node, Machine_Allocation *a, UiList<Backfill> *windows);
    // Tasks of the node that fit on the machine beside what the window's top dog holds there at
    // its start (space 1).
    int get_resource_window_tasks(cmStep *s, Node *node, cmMachine *m, Backfill *window, Node *topDogNode);

    // The step's nodes in list order.
    static std::vector<Node *> nodesOf(cmStep *s);
    // A requirements or preferences text of the step, parsed on its own (never spliced into a
    // larger text) and evaluated on the machine: 1 true, 0 false, -1 not (yet) decidable.
    static int evaluateStepText(const char *name, const string &text, cmMachine *m, cmStep *s);
    // The step's PREFERENCES: its first node's, else its own; empty when it states none.
    static std::string preferencesOf(cmStep *s);
    // Instances of the node the consumable resources allow on the machine (none: the floating
    // ones) at when; 2147483647 when none limits it. Sets nothing aside.
    static int resolveHowManyResources(Node *node, cmMachine *m, int when);

    // --- machine qualification and limits (the caller holds "serverpath" and "Update Queues") ---
    // 0 when the machine may take (part of) the step now, -1 with one trace line when not.
    int check_machine(cmStep *s, cmMachine *m);
    // The machine's memory can hold the step's image (1), else 0 with the trace; the START
    // expression takes the step (1; a machine without one takes every step). Both roads ask these.
    static int memoryFits(cmMachine *m, cmStep *s);
    static int startAllows(cmMachine *m, cmStep *s);
    // The step's tasks against its user's, group's and class's total-task limits.
    int check_max_limit(cmStep *s);
    // The running-step limits, counting the top dogs reserved so far in this cycle.
    int check_policy(cmStep *s, const std::vector<Backfill *> &reserved);
    // A wall-clock limit, and the job queue daemon's, user's, group's and class's running steps.
    int check_global_quotas(cmStep *s);

    // --- machine maps (the caller holds "serverpath") ---
    // Takes "serverpath" and brings the step's maps up to date.
    void step_init(cmStep *s);
    // Which machines of the server list could ever take each node of the step.
    void create_vector_map(cmStep *s);
    // The same over the given machines (in their order), with machine_count records known.
    void create_vector_map(cmStep *s, const std::vector<cmMachine *> &machines, int machine_count);
    // Between on and off, a step's first maps are shared with the later steps whose maps would be
    // made from the same inputs (the caller holds "serverpath" throughout); forgetSharedMaps
    // drops them once a machine input of the maps changed.
    void shareMaps(bool on) { on ? shared_maps_.open() : shared_maps_.close(); }
    void forgetSharedMaps() { shared_maps_.forget(); }

    // --- planning services of the gang cycle (the caller holds the cycle's locks) ---
    // Initiators one instance of the node takes (one at least).
    static int instanceInitiators(Node *node);
    // The step's end under its hard limit if it started now (2147483647 without one).
    static long long endIfStartedNow(cmStep *s);
    // 0 when the machine has the node's class initiators, starters and exclusive use free now.
    int check_resources(cmStep *s, Node *node, cmMachine *m);
    // check_resources, adapters, consumables, then the reserved top dogs' windows: 0 when one more
    // instance may start here now without delaying a top dog.
    int check_backfill_resources(cmStep *s, Node *node, cmMachine *m, const std::vector<Backfill *> &topdogs);
    // 0 when the instance leaves the top dog's resources alone: it ends by the delay time, or the
    // machine keeps enough beside it at the delay time (get_resource_window_tasks).
    int check_for_resource_window(cmStep *s, Node *node, cmMachine *m, Backfill *b, int topdog_node);
    // Initiators free on the machine at the top dog's delay time once the top dog took its share.
    int get_resource_window_tasks(cmStep *s, Node *node, cmMachine *m, Backfill *b);
    // For a step placed in blocks: a slot per future block of block tasks a machine can take, from
    // the ends of its running steps, into the attempt's first slot list.
    void get_future_machine_slots(Accumulator *acc, cmStep *s, Node *node, int block);
    // When the machine, busy now, can take one instance of the node: a slot at that time, or none.
    Slot *update_busy_list(Backfill *b, cmStep *s, Node *node, cmMachine *m);
    // Takes the earliest slots of node n for the top dog: 0, or -1 when there are not enough.
    int reserving_nodes(Backfill *b, int n, Slot *slots, int master, int workers);
    // What a machine reserved for the top dog's node will have free at the delay time: starters
    // and initiators of the top dog's class free now, with those of the steps that end by then.
    // Stored on the machine; takes its lock. Always 0.
    int resource_at_delay_time(Backfill *b, cmMachine *m, Node *node);
    // A step placed now on machines a reserved top dog uses lowers what stays free for it.
    void adjust_resource_count(const std::vector<Backfill *> &reserved,
                               const std::vector<std::unique_ptr<Machine_Allocation>> &allocations, cmStep *s,
                               Node *node);
    // Commits a gang placement: the machines, the charge (cmStep::charge), the cells of the
    // attempt's level and the cycle's free counts. -1 (logged) when a machine lost the step's class.
    int assign_step(cmStep *s, Accumulator *acc, int fabric, int when);

    // Resource inventory logs (written only with D_NEGOTIATE or D_FULLDEBUG enabled).
    static void consumableResourceInventoryForMachine(cmMachine *m);
    static void consumableResourceInventoryForCluster();
    static void printResourceInventoryForMachine(cmMachine *m);
    static void printResourceInventoryForCluster();

private:
    int kind_;
    int cycles_ = 0;
    SharedMaps shared_maps_;
};

#endif
