// The external scheduler: steps are started by its start requests, never by a cycle of ours.
#ifndef ZV_CM_API_SCHEDULER_H
#define ZV_CM_API_SCHEDULER_H

#include "Scheduler.h"

class API_scheduler : public Scheduler {
public:
    explicit API_scheduler(int bitmap_length) : Scheduler(EXTERNAL, bitmap_length) {}
    void scheduler_init() override {}
    void inform_changes(cmMachine *) override {}
};

#endif
