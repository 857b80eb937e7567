// The base of the daemon's orders about one step. An order with a step record holds a reference
// on it while it lives and is listed among the step's orders in flight while a queue holds it.
// Cancelling it runs its hook: on the thread purging the step (which holds the step's lock) at
// once, from a queue through a worker that takes the lock, and never once shutdown has begun.
#ifndef ZV_SCHEDD_OUTBOUNDSTEPTRANSACTION_H
#define ZV_SCHEDD_OUTBOUNDSTEPTRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class ScheddStep;
class ZvMachine;

class OutboundStepTransAction : public OutboundTransAction {
public:
    enum Requeue { REQUEUE_NONE = 0, REQUEUE_COUNTED = 1 };
    OutboundStepTransAction(int number, SocketType type, ScheddStep *step, Requeue mode);
    ~OutboundStepTransAction() override;

    void enqueued(MachineQueue *q) override;
    void dequeued() override;
    void cancel() override;
    virtual void cancel_requeue() {}

    ScheddStep *scheddStep() const { return step_; }
    // The machine the order was built for and its index in the step.
    ZvMachine *target() const { return target_; }
    int machineIndex() const { return index_; }
    string targetName() const;

    // "UNKNOWN" for 0, else the local time.
    static string timeText(int t);

protected:
    // Sets the order's machine and its index; the order goes to that machine's execute-node daemon.
    void aimAt(int index);
    // Writes the step id (and the dispatch time when asked) and ends the record.
    bool writeId(bool with_dispatch_time = false);
    // Reads the node's int answer and the rest of its record.
    bool readAnswer(int &answer);
    ScheddStep *step_;
    int retry_count_;
    int retry_limit_;
    int requeue_;
    int index_;
    ZvMachine *target_;
};

#endif
