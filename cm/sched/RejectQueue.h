// The recent refusals of steps by machines, by expiry, then step, then machine name. When a record
// expires it leaves its step's list, and an idle step asks for a cycle so that the machine may be
// offered it again.
#ifndef ZV_CM_REJECTQUEUE_H
#define ZV_CM_REJECTQUEUE_H

#include "thread/TimeDelayQueue.h"

class RejectQueue : public TimeDelayQueue {
public:
    RejectQueue();
    void set_timestamp(Context *e) override;
    int get_timestamp(Context *e) override;
    int process(Context *e) override;
};

#endif
