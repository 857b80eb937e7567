// The state of the step and of its task instances on this node: each change is recorded in the
// status file and reported to the execute-node daemon with 63.
#ifndef ZV_STARTER_STATUSMGR_H
#define ZV_STARTER_STATUSMGR_H

#include "text/zvstring.h"

class JobMgr;
class Status;
class Step;
class StatusFile;

class StatusMgr {
public:
    // Status-file items written here.
    enum { EPILOG_PENDING = 8, UE_EPILOG_PENDING = 9 };

    StatusMgr(Step *step, StatusFile *file, JobMgr *mgr) : step_(step), file_(file), mgr_(mgr) {}

    Status *statusRec();
    void stepInitialization();
    // Reads the step's record and the pending epilog flags back from the status file (recovery).
    // 0, or 1 at the first that cannot be read.
    int restore();
    void restoreStatusRecord();
    int sendStatusStartd();
    // Moves the step to code with a message (level 2 error, 1 information; empty: none).
    void setState(int code, const string &message = string(), int level = 2, bool send = false);
    int state();
    bool terminated();
    // Every task instance takes the code.
    void setTaskStates(int code);
    int setupComplete();
    void masterRunning(int pid);
    // The master task's wait status: the step is complete unless it ended already.
    void masterTaskCompleted(int wait_status);
    void prologProcessingStarted();
    // True when the prolog succeeded; otherwise the step is removed with the prolog's message.
    bool prologComplete(int wait_status, const char *program);
    void epilogComplete();
    void uePrologProcessingStarted();
    // True when the user environment prolog succeeded; otherwise the step is removed.
    bool uePrologComplete(int wait_status, const char *program);
    void ueEpilogComplete();
    void stepComplete();
    bool epilogPending() const { return epilog_pending_ != 0; }
    bool ueEpilogPending() const { return ue_epilog_pending_ != 0; }

private:
    void finishTasks(int code);
    Step *step_;
    StatusFile *file_;
    JobMgr *mgr_;
    Status *status_ = nullptr;
    int epilog_pending_ = 0;
    int ue_epilog_pending_ = 0;
    int prolog_status_ = 0;
};

#endif
