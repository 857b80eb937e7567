/*
 * Keeps a mutex-guarded list with one entry per order, and one reference for as long as the entry
 * stays. An order that moves to another queue only gets its queue pointer replaced. After takeAll
 * the references belong to the caller, so a later dequeued finds no entry and releases nothing.
 */
#include "StepOrders.h"

#include "fwork/OutboundTransAction.h"

void StepOrders::enqueued(OutboundTransAction *t, MachineQueue *q) {
    std::lock_guard<std::mutex> g(m_);
    for (Entry &e : active_)
        if (e.first == t) {
            e.second = q;
            return;
        }
    t->get_ref(nullptr);
    active_.emplace_back(t, q);
}

void StepOrders::dequeued(OutboundTransAction *t) {
    bool found = false;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto it = active_.begin(); it != active_.end(); ++it)
            if (it->first == t) {
                active_.erase(it);
                found = true;
                break;
            }
    }
    // The queue still holds its own reference while it lets the order go.
    if (found) t->rel_ref(nullptr);
}

std::vector<StepOrders::Entry> StepOrders::takeAll() {
    std::lock_guard<std::mutex> g(m_);
    std::vector<Entry> out;
    out.swap(active_);
    return out;
}

size_t StepOrders::size() {
    std::lock_guard<std::mutex> g(m_);
    return active_.size();
}
