// Machines, steps and nodes as the planners' tests make them on the in-process negotiator: a
// machine with room for any image, an idle step of a class and user with a wall-clock limit.
#ifndef ZV_CM_TESTS_PLANNINGRECORDS_H
#define ZV_CM_TESTS_PLANNINGRECORDS_H

#include <string>
#include <vector>

#include "ClassRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "machine/RunClassRec.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/Machine.h"
#include "model/machine/ResourceAmountTime.h"

// A machine with max_starters starters and per_class initiators of each class named.
inline cmMachine *planningMachine(cm *c, const std::string &name, int starters,
                                  const std::vector<std::string> &classes, int per_class) {
    cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(name.c_str()));
    std::vector<ClassRec *> recs;  // "classpath" is never taken under a machine's lock
    for (const std::string &k : classes) recs.push_back(c->getClass(k.c_str()));
    m->machineLock("test");
    m->max_starters = starters;
    m->set_swap_space(1 << 20);
    m->set_disk(1 << 20);
    for (ClassRec *k : recs) m->get_runclass(k)->max_count = per_class;
    m->machineUnlock("test");
    return m;
}

// An idle step with a reference the caller gives back, its job queue daemon machine schedd.
inline cmStep *planningStep(cm *c, const std::string &id, const std::string &cls, const std::string &user,
                            const std::string &group, cmMachine *schedd) {
    cmStep *s = dynamic_cast<cmStep *>(Step::allocate());
    s->get_ref(nullptr);
    s->_id = id.c_str();
    s->state_code = Step::STATE_IDLE;
    s->stepVars()->wallClockLimit = 600;
    s->user_rec = c->getUser(user.c_str());
    s->group_rec = c->getGroup(group.c_str());
    s->class_rec = c->getClass(cls.c_str());
    s->schedd_machine = schedd;
    return s;
}

// A node of min..max instances of one task of that many tasks.
inline Node *addPlanningNode(cmStep *s, int min, int max, int tasks) {
    Node *nd = Node::allocate();
    nd->minInstances = min;
    nd->maxInstances = max;
    Task *t = Task::allocate();
    t->num_tasks = tasks;
    nd->tasks->append(t);
    s->nodes->append(nd);
    nd->step(s);
    return nd;
}

inline void setVirtualSpaces(int cur, int last, int n) {
    ResourceAmountTime::currentVirtualSpace = cur;
    ResourceAmountTime::lastInterferingVirtualSpace = last;
    ResourceAmountTime::numberVirtualSpaces = n;
}

#endif
