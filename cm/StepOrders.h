// The orders about one step that wait on machine queues, each with the queue it waits on and a
// reference. Shared by the step and its orders, so that an order leaving its queue after its
// step is gone touches only this list.
#ifndef ZV_CM_STEPORDERS_H
#define ZV_CM_STEPORDERS_H

#include <mutex>
#include <utility>
#include <vector>

class MachineQueue;
class OutboundTransAction;

class StepOrders {
public:
    using Entry = std::pair<OutboundTransAction *, MachineQueue *>;
    // An order a queue took over (again, when it moved to another queue).
    void enqueued(OutboundTransAction *t, MachineQueue *q);
    // The order left its queue: the list's reference goes.
    void dequeued(OutboundTransAction *t);
    // Empties the list; the caller purges each order and releases the list's reference on it.
    std::vector<Entry> takeAll();
    size_t size();

private:
    std::mutex m_;  // "activeTransactions"
    std::vector<Entry> active_;
};

#endif
