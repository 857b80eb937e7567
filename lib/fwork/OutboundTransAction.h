// An order sent to a peer daemon. It is handed to a MachineQueue, which owns one reference from
// then on, connects, writes the record header and runs do_command; after a failed attempt the
// queue asks reInit whether to try again.
#ifndef ZV_FWORK_OUTBOUNDTRANSACTION_H
#define ZV_FWORK_OUTBOUNDTRANSACTION_H

#include <atomic>

#include "fwork/TransAction.h"
#include "text/zvstring.h"

class MachineQueue;

enum SocketType { SOCKET_NONE = 0, SOCKET_STREAM = 1, SOCKET_DGRAM = 2 };

class OutboundTransAction : public TransAction {
public:
    OutboundTransAction(int number, SocketType type);
    ~OutboundTransAction() override;

    int enableRoute(Element *) override { return 1; }
    // The route word: high code in bits 28-31, low code in 24-27, the number in 0-23.
    unsigned int routeFlag() override;

    // Queue hooks: enqueued when a queue takes the order over, dequeued when it lets it go.
    virtual void enqueued(MachineQueue *q) { queue_ = q; }
    virtual void dequeued() { queue_ = nullptr; }
    // Called before each attempt (the default does nothing).
    virtual void start() {}
    // Called when the order is put back on its queue for another attempt.
    virtual void requeue() {}
    // The order will not be delivered: its queue drops it without another attempt. An order under
    // way is marked from another thread while the queue's thread reads the mark.
    virtual void purge() { purged_ = true; }
    // The queue is shutting down or was cancelled; the default does nothing.
    virtual void cancel() {}
    // After a failed attempt (attempts made so far): 1 tries again, 0 gives up.
    virtual int reInit(int attempts);
    // When an order bounded in time gives up undelivered (ZvClock milliseconds; 0: no bound). Its
    // queue tries it again by then, and a failed connection past it ends it behind other orders too.
    virtual long long giveUpAtMs() const { return 0; }
    // Whether the queue may keep its connection open for a later order once this one went: not
    // to a peer that serves one connection at a time, to its end.
    virtual bool keepsConnection() const { return true; }

    int number() const { return number_; }
    SocketType socketType() const { return socket_type_; }
    void routeCodes(int high, int low) {
        route_high_ = high & 0xf;
        route_low_ = low & 0xf;
    }
    int routeHigh() const { return route_high_; }
    int routeLow() const { return route_low_; }
    // Purged, or stale: an order that must not be tried again is dropped as a purged one is.
    bool purged() const { return purged_ || stale(); }
    virtual bool stale() const { return false; }
    MachineQueue *queue() const { return queue_; }
    // The machine the order was queued for (may be null), and its name ("" when none).
    ZvMachine *queueMachine() const { return queue_machine_; }
    void queueMachine(ZvMachine *m) { queue_machine_ = m; }
    string getQueueMachineName() const;

    // The queue's attempt: start, set_thread_control, do_command. Answers the status.
    int executeCommand();

protected:
    int number_;
    SocketType socket_type_;
    int route_high_;
    int route_low_;
    std::atomic<bool> purged_;  // set by whoever drops the order, read by its queue's thread
    MachineQueue *queue_;
    ZvMachine *queue_machine_;
};

#endif
