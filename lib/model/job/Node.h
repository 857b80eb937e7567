// A node requirement of a step: how many machines, what they must offer, its tasks and the
// machines it has been given.
#ifndef ZV_MODEL_NODE_H
#define ZV_MODEL_NODE_H

#include "model/core/Context.h"
#include "model/core/ContextList.h"
#include "model/core/LazyList.h"
#include "model/core/LazyVector.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class NodeMachineUsage;
class Step;
class Task;
class ZvMachine;

ZV_LAZY_LIST_EXTERN(NodeMachineUsage)

class Node : public Context {
public:
    Node();
    ~Node() override;

    int sub_type() const override { return ZV_NODE_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    bool guardedByOwner() const override { return true; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created Node.
    static Node *(*_allocFcn)();
    static void registerAlloc(Node *(*fn)()) { _allocFcn = fn; }
    static Node *allocate();

    // In lists the object is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    Task *getFirstTask(UiLink<Task> *&cur) { return tasks->first(cur); }
    int taskCount() const { return tasks->count(); }
    int machineCount() const { return machine_usages.count(); }
    // Initiators one instance of the node holds on a machine: its tasks but the master, one at least.
    int initiatorCount(int) const;
    // Books one more instance of the node on the machine; gives the node's usage record there.
    NodeMachineUsage *addMachine(const string &machine);
    // Removes the machine's usage record; false when the node has none there.
    bool removeMachine(const string &machine);
    NodeMachineUsage *findMachine(const string &machine);
    // The same for a machine record: the usage holds the machine itself.
    NodeMachineUsage *addMachine(ZvMachine *machine);
    NodeMachineUsage *findMachine(const ZvMachine *machine) const;
    // Initiators the node uses on that machine (one instance's times its instances there).
    int initiatorCount(const ZvMachine *machine) const;
    // The step whose node this is (set when the node joins a step's node list), or none.
    Step *step() const { return step_; }
    void step(Step *s) { step_ = s; }

    string name;
    int index;
    int minInstances;
    int maxInstances;
    string requirements;
    string preferences;
    ContextList<Task> *tasks;
    LazyList<NodeMachineUsage> machine_usages;
    int hostlist_index;
    LazyVector<string> resource_names;
    LazyVector<long long> resource_amounts;

private:
    Step *step_ = nullptr;
};

#endif
