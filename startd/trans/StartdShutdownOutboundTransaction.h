// StartdShutdown (27) to the central manager's collector: an empty record telling it the node's
// daemon ends. The shutting-down thread waits on the lock this order holds; the order releases it
// once sent or given up (never retried), and at its end in any case, so the shutdown never hangs.
#ifndef ZV_STARTD_STARTDSHUTDOWNOUTBOUNDTRANSACTION_H
#define ZV_STARTD_STARTDSHUTDOWNOUTBOUNDTRANSACTION_H

#include <atomic>

#include "fwork/OutboundTransAction.h"

class Semaphore;

class StartdShutdownOutboundTransaction : public OutboundTransAction {
public:
    explicit StartdShutdownOutboundTransaction(Semaphore *sync);
    ~StartdShutdownOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

private:
    void release();
    Semaphore *sync_;
    std::atomic<bool> released_{false};
};

#endif
