// The job manager of a serial step: one master task on this node.
#ifndef ZV_STARTER_SERIALMGR_H
#define ZV_STARTER_SERIALMGR_H

#include "starter/JobMgr.h"

class SerialMgr : public JobMgr {
public:
    explicit SerialMgr(Job *job) : JobMgr(job) {}
    const char *jobType() override { return "SERIAL"; }
};

#endif
