// A child of the starter: one link of the step's chain. Its child side is the job manager's set-up
// of its kind; its end is handed to the job manager on the starter's loop.
#ifndef ZV_STARTER_STARTERPROCESS_H
#define ZV_STARTER_STARTERPROCESS_H

#include "fwork/Process.h"

class JobMgr;

class StarterProcess : public Process {
public:
    enum Kind {
        TS_ACCT_ON = 0,
        PROLOG = 1,
        UE_PROLOG = 2,
        CHECK_PRIV = 3,
        MASTER_TASK = 4,
        SLAVE_TASK = 5,
        EPILOG = 6,
        UE_EPILOG = 7,
        TS_ACCT_OFF = 8
    };
    StarterProcess(int kind, JobMgr *mgr) : kind_(kind), mgr_(mgr) {}
    int initialize() override;
    void terminated() override;
    int kind() const { return kind_; }

    // The user environment prolog's output: its read end, and which of its two ends were seen.
    int pipe_fd = -1;
    bool pipe_closed = false;
    bool exited = false;

private:
    int kind_;
    JobMgr *mgr_;
};

#endif
