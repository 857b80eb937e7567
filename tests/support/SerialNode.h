// The node of a serial step as the tests build it: one instance holding one master task.
#ifndef ZV_TESTS_SUPPORT_SERIALNODE_H
#define ZV_TESTS_SUPPORT_SERIALNODE_H

#include "model/job/Node.h"
#include "model/job/Task.h"

namespace zvtest {

inline Node *serial_node() {
    Node *nd = Node::allocate();
    nd->minInstances = nd->maxInstances = 1;
    Task *t = Task::allocate();
    t->num_tasks = 1;
    t->parallelType = Task::MASTER;
    nd->tasks->append(t);
    return nd;
}

}  // namespace zvtest

#endif
