// The job manager of a serial step: one master task on this node, started as soon as the set-up
// is complete.
#ifndef ZV_STARTER_SERIALMGR_H
#define ZV_STARTER_SERIALMGR_H

#include "starter/JobMgr.h"

class SerialMgr : public JobMgr {
public:
    explicit SerialMgr(Job *job) : JobMgr(job) {}
    const char *jobType() override { return "SERIAL"; }
    void sendStartupMail() override;
    // The master task's instance only.
    void updateTaskPids(const int *pids, int count) override;
    // Carried out here: the node's consent, then the checkpoint program.
    void ckptOrder(int type) override;
    void softCkptLimitExceeded() override;
    void setCkptVars() override;
    string setRestartData() override;

protected:
    // Only the master task's process group.
    void terminateTasks(int sig) override;
    int initMasterTask() override;
};

#endif
