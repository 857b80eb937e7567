// The job manager of a parallel step. On the master task's node the master task (the task
// daemon's launcher) starts on the execute-node daemon's order; on every node the task daemon's
// connections start the other tasks, and the daemon reports their process ids.
#ifndef ZV_STARTER_PARALLELMGR_H
#define ZV_STARTER_PARALLELMGR_H

#include "starter/JobMgr.h"

class TaskInstance;
class ZvAdapter;

class ParallelMgr : public JobMgr {
public:
    explicit ParallelMgr(Job *job) : JobMgr(job) {}
    const char *jobType() override { return "PARALLEL"; }
    void initiateExecOrder() override;
    void sendStartupMail() override;
    void runSlaveTask(int fd, int request) override;
    int hardLimitSignal() override { return 15; }
    void registerMaster() override;
    void suspendOrder() override {}
    // Checkpoints are the parallel environment's: it is told of the soft limit and of the files.
    void softCkptLimitExceeded() override;
    void setCkptVars() override;
    string setRestartData() override;
    void updateTaskPids(const int *pids, int count) override;
    int getFullJob() override;
    int prologsComplete() override;
    int setupComplete() override;
    void taskCompletes() override;
    void cleanupJob() override;
    // Tells the execute-node daemon which windows of the adapter could not be cleaned.
    void reportAdapterFailure(ZvAdapter *adapter);

    // The instances a task daemon's request may start (the master task's is not one of them).
    TaskInstance *findTaskInstance(int task_id);
    TaskInstance *findReadyInstance();
    // Every instance of this node's step in walk order: node by node, task by task.
    int instanceCount();

private:
    int slaveCount() const;
    bool masterRunning() const;
};

#endif
