// The scheduling policy. Its kind is what the rest of the negotiator asks (never the setting):
// 0 hold-and-defer, 1 backfill, 2 external, 3 gang.
#ifndef ZV_CM_SCHEDULER_H
#define ZV_CM_SCHEDULER_H

#include <vector>

class CpuUsage;
class Node;
class cmMachine;
class cmStep;

class Scheduler {
public:
    enum Kind { HOLD_AND_DEFER = 0, BACKFILL = 1, EXTERNAL = 2, GANG = 3 };
    Scheduler(int kind, int bitmap_length) : kind_(kind), bitmap_length_(bitmap_length) {}
    virtual ~Scheduler() = default;
    int kind() const { return kind_; }
    int bitmapLength() const { return bitmap_length_; }
    virtual void scheduler_init() {}
    // A machine of the configuration, by its number in the machine table.
    virtual void addMachine(int index, cmMachine *m) {
        (void)index;
        (void)m;
    }
    // One negotiation cycle.
    virtual void do_dispatching() { cycles_++; }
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

    // Resource inventory logs (written only with D_NEGOTIATE or D_FULLDEBUG enabled).
    static void consumableResourceInventoryForMachine(cmMachine *m);
    static void consumableResourceInventoryForCluster();
    static void printResourceInventoryForMachine(cmMachine *m);
    static void printResourceInventoryForCluster();

private:
    int kind_;
    int bitmap_length_;
    int cycles_ = 0;
};

#endif
