// A child of the starter: one link of the step's chain. Its child side is the job manager's set-up
// of its kind; its end is handed to the job manager on the starter's loop.
#ifndef ZV_STARTER_STARTERPROCESS_H
#define ZV_STARTER_STARTERPROCESS_H

#include "fwork/Process.h"
#include "text/zvstring.h"

class JobMgr;
class TaskInstance;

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
        TS_ACCT_OFF = 8,
        CKPT_STARTER = 9
    };
    StarterProcess(int kind, JobMgr *mgr) : kind_(kind), mgr_(mgr) {}
    // Whether pid is a process below ancestor (by the parents /proc tells).
    static bool isBelow(int pid, int ancestor);
    int initialize() override;
    void terminated() override;
    void exec_failure() override { exec_failed = true; }
    // A main task's exit is kept in the status file before it is reaped: a starter killed after
    // that leaves the run's end to its recovery.
    bool wantsEndBeforeReap() const override { return kind_ == MASTER_TASK; }
    void ending(int wait_status) override;
    int kind() const { return kind_; }
    // The name of its kind, for log lines ("prolog", "program", ...).
    const char *name() const;

    // A task's instance and the program it runs (named in its end message).
    TaskInstance *instance = nullptr;
    string command_text;
    // A task's checkpoint/restart group (-1 until known), named to the checkpoint program.
    int crid = -1;
    // Its set-up failed before the program ran: no signal is sent to it.
    bool start_failed = false;
    // Its start failed at the exec, not in its set-up.
    bool exec_failed = false;

    // The user environment prolog's output: its read end, and which of its two ends were seen.
    int pipe_fd = -1;
    bool pipe_closed = false;
    bool exited = false;

private:
    int kind_;
    JobMgr *mgr_;
};

// The checkpoint program: a 16-byte result header (return code, primary error, two secondary
// words, native integers), then text, over its pipe; its end is complete once both the exit and
// the end of the pipe are seen.
class CkptStarterProcess : public StarterProcess {
public:
    explicit CkptStarterProcess(JobMgr *mgr) : StarterProcess(CKPT_STARTER, mgr) {}
    // One read; false once the pipe has ended (the result fields are then set).
    bool readPipe();
    // Text beyond this is dropped, with a line saying so.
    static const int max_text = 64 * 1024;

    char resultHeader[16] = {};
    int headerLength = 0;
    bool headerComplete = false;
    bool textDropped = false;
    int ckptReturnCode = 0;
    int primaryError = 0;
    int secondaryError[2] = {0, 0};
    string ckptMessage;
};

#endif
