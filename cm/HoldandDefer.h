// The default scheduler. Its cycle places nothing yet.
#ifndef ZV_CM_HOLDANDDEFER_H
#define ZV_CM_HOLDANDDEFER_H

#include "Scheduler.h"

class HoldandDefer : public Scheduler {
public:
    explicit HoldandDefer(int bitmap_length) : Scheduler(HOLD_AND_DEFER, bitmap_length) {}
};

#endif
