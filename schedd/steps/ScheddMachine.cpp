/*
 * Keeps the list of steps dispatched to one machine, where each entry holds one step reference.
 * queue_m_ guards the list alone: references are released and callbacks run after it is let go, so
 * neither can block on it.
 */
#include "ScheddMachine.h"

#include <algorithm>

#include "ScheddStep.h"

ScheddMachine::~ScheddMachine() {
    std::vector<ScheddStep *> left;
    {
        std::lock_guard<std::mutex> g(queue_m_);
        left.swap(queued_);
    }
    // Letting go of a reference may delete the step record, so the entries were swapped out first.
    for (ScheddStep *ss : left) ss->rel_stepRef("ScheddMachine::~ScheddMachine()");
}

ZvMachine *ScheddMachine::allocate() { return new ScheddMachine(); }

void ScheddMachine::enqueueStep(ScheddStep *ss) {
    if (!ss) return;
    {
        std::lock_guard<std::mutex> g(queue_m_);
        if (std::find(queued_.begin(), queued_.end(), ss) != queued_.end()) return;
        queued_.push_back(ss);
    }
    ss->get_stepRef("virtual void ScheddMachine::enqueueStep(ScheddStep*)");
}

void ScheddMachine::dequeueStep(ScheddStep *ss) {
    {
        std::lock_guard<std::mutex> g(queue_m_);
        auto it = std::find(queued_.begin(), queued_.end(), ss);
        if (it == queued_.end()) return;
        queued_.erase(it);
    }
    ss->rel_stepRef("virtual void ScheddMachine::dequeueStep(ScheddStep*)");
}

std::vector<ScheddStep *> ScheddMachine::queuedSteps() {
    std::lock_guard<std::mutex> g(queue_m_);
    // References are taken under the lock, so a dequeue on another thread cannot drop the last one
    // before the caller has its own.
    for (ScheddStep *ss : queued_) ss->get_stepRef("ScheddMachine::queuedSteps()");
    return queued_;
}

void ScheddMachine::scanQueuedSteps(void (*fn)(ScheddStep *)) {
    // The walk is over a copy, so fn may dequeue the step it is given.
    for (ScheddStep *ss : queuedSteps()) {
        fn(ss);
        ss->rel_stepRef("virtual void ScheddMachine::scanQueuedSteps(void (*)(ScheddStep*))");
    }
}

int ScheddMachine::queuedCount() {
    std::lock_guard<std::mutex> g(queue_m_);
    return static_cast<int>(queued_.size());
}
