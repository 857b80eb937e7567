/*
 * Manages a node's tasks and the machines booked for it. Each booked machine has one usage record
 * whose count says how many instances run there, and booking again raises the count. Records are
 * found by machine name or by machine object, and the initiator totals multiply what one instance
 * needs by that count.
 */
#include "model/job/Node.h"

#include "model/core/ContextAttrAccess.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Task.h"
#include "model/machine/ZvMachine.h"

ZV_LAZY_LIST_MAKE(NodeMachineUsage)

Node *(*Node::_allocFcn)() = nullptr;

Node *Node::allocate() { return _allocFcn ? _allocFcn() : new Node(); }

Node::Node()
    : index(0), minInstances(1), maxInstances(1), tasks(new ContextList<Task>()), hostlist_index(-1) {
    tasks->get_ref(nullptr);
}

Node::~Node() {
    if (tasks) tasks->rel_ref(nullptr);
}

namespace {
const ContextAttr kNodeAttrs[] = {
    ZV_ATTR(ZV_NODE_NAME, &Node::name),
    ZV_ATTR(ZV_NODE_INDEX, &Node::index),
    ZV_ATTR(ZV_NODE_MIN_INSTANCES, &Node::minInstances),
    ZV_ATTR(ZV_NODE_MAX_INSTANCES, &Node::maxInstances),
    ZV_ATTR(ZV_NODE_REQUIREMENTS, &Node::requirements),
    ZV_ATTR(ZV_NODE_PREFERENCES, &Node::preferences),
    ZV_ATTR_LIST(ZV_NODE_TASKS, &Node::tasks),
    ZV_ATTR_LIST(ZV_NODE_MACHINE_USAGES, &Node::machine_usages),
    ZV_ATTR(ZV_NODE_HOSTLIST, &Node::hostlist_index),
    ZV_ATTR(ZV_NODE_RESOURCE_NAMES, &Node::resource_names),
    ZV_ATTR(ZV_NODE_RESOURCE_AMOUNTS, &Node::resource_amounts),
};
}  // namespace

const ContextAttrTable Node::attr_table = {kNodeAttrs, sizeof(kNodeAttrs) / sizeof(kNodeAttrs[0]), nullptr};

int Node::initiatorCount(int) const {
    // The master task runs beside the others on the first machine and holds no initiator of its own;
    // an instance costs one at least, whatever its tasks.
    int n = 0;
    UiLink<Task> *cur = nullptr;
    for (Task *t = tasks->first(cur); t; t = tasks->next(cur)) {
        if (t->isMaster() || t->num_tasks <= 0) continue;
        // Added in 64 bits and capped at the largest int. Tasks of 3 and 4 beside a master give 7;
        // a master alone gives 0 here and so 1 in the end.
        long long sum = static_cast<long long>(n) + t->num_tasks;
        n = sum > 0x7fffffff ? 0x7fffffff : static_cast<int>(sum);
    }
    return n > 0 ? n : 1;
}

NodeMachineUsage *Node::findMachine(const string &machine) {
    UiLink<NodeMachineUsage> *cur = nullptr;
    for (NodeMachineUsage *u = machine_usages->first(cur); u; u = machine_usages->next(cur))
        if (u->machine_name == machine) return u;
    return nullptr;
}

NodeMachineUsage *Node::addMachine(const string &machine) {
    NodeMachineUsage *u = findMachine(machine);
    if (!u) {
        u = NodeMachineUsage::allocate();
        u->machine_name = machine;
        machine_usages->append(u);
    }
    // A new record starts at count 0, so the first booking makes it 1.
    u->count++;
    return u;
}

// Drops the whole record whatever its count, so three bookings of a machine go with one call.
bool Node::removeMachine(const string &machine) {
    NodeMachineUsage *u = findMachine(machine);
    if (!u) return false;
    // The record is unlinked before it is let go, so the list never points at a freed one. How it
    // is let go depends on whether the list owns its elements or holds them by reference.
    machine_usages->list.delete_elem(u);
    machine_usages->actionOnDelete(u);
    if (machine_usages->ownsElements)
        delete u;
    else
        u->decr_ref();
    return true;
}

NodeMachineUsage *Node::findMachine(const ZvMachine *machine) const {
    // With no list there is nothing to find, and this const lookup answers null.
    ContextList<NodeMachineUsage> *usages = machine_usages.peek();
    if (!machine || !usages) return nullptr;
    UiLink<NodeMachineUsage> *cur = nullptr;
    // A record that holds a machine object matches by that object alone, even if another has the
    // same name. The name decides for a record that holds none, such as one booked by name.
    for (NodeMachineUsage *u = usages->first(cur); u; u = usages->next(cur))
        if (u->machine() == machine || (!u->machine() && u->machine_name == machine->name())) return u;
    return nullptr;
}

NodeMachineUsage *Node::addMachine(ZvMachine *machine) {
    if (!machine) return nullptr;
    NodeMachineUsage *u = findMachine(machine);
    if (!u) {
        u = NodeMachineUsage::allocate();
        u->machine_name = machine->name();
        machine_usages->append(u);
    }
    // Also ties a record found by name to the machine, so later lookups match it by object.
    u->machine(machine);
    u->count++;
    return u;
}

// Gives 0 where the node has no record, though one instance counts as at least 1. With 7
// initiators per instance and a count of 2 the answer is 14, capped like the sum above.
int Node::initiatorCount(const ZvMachine *machine) const {
    NodeMachineUsage *u = findMachine(machine);
    if (!u) return 0;
    long long n = static_cast<long long>(initiatorCount(0)) * u->count;
    return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
}
