// The state of the step and of its task instances on this node: each change is recorded in the
// status file and reported to the execute-node daemon with 63. It only records; the job manager
// acts on what it answers. Preemption and suspension overlay the state: while preempted a change
// is only remembered, while suspended the state before is kept and comes back on resume.
#ifndef ZV_STARTER_STATUSMGR_H
#define ZV_STARTER_STATUSMGR_H

#include <vector>

#include "text/zvstring.h"

class Environment;
class JobMgr;
class StarterProcess;
class CkptStarterProcess;
class CkptUpdateData;
class Status;
class Step;
class StepVars;
class StatusFile;
class TaskInstance;
class ZvMachineConfig;

class StatusMgr {
public:
    // The figures a limit message names: the wall-clock limits are kept apart from the other
    // limits, so a WALL_CLOCK resource reads them there.
    static void wallClockFigures(StepVars *sv, int resource, long long &soft, long long &hard);
    // Status-file items written here.
    enum {
        TS_ACCT_ON = 7,
        EPILOG_PENDING = 8,
        UE_EPILOG_PENDING = 9,
        SWITCH_TABLE_ON = 10,
        RSET_ON = 25,
        RSET_LIST = 106
    };

    StatusMgr(Step *step, StatusFile *file, JobMgr *mgr) : step_(step), file_(file), mgr_(mgr) {}

    Status *statusRec();
    void stepInitialization();
    // Reads the saved facts back (recovery): 0, or 1 at the first that cannot be read.
    int restore();
    void restoreStatusRecord();
    int sendStatusStartd();
    int state();
    bool terminated();

    // The one place where the step's state changes (a preempted step only remembers it).
    void changeStepState(int code);
    void changeTaskState(TaskInstance *ti, int code);
    void setTasksStatus(int code);
    void stepTerminated(int code);
    void stepTerminated(const string &message, int code);

    // Step ready, every task instance ready; 1 when the status could not be sent.
    int setupComplete();
    void taskStarted(TaskInstance *ti);
    // Every ready instance runs, as one group.
    void allTasksStarted();
    // Ended instances are ready again (a node that waits for more tasks); the status is sent when
    // the step's state changed.
    int readyTasks();
    // taskStarted, then the start-up mail when the step asks for it.
    void masterRunning(TaskInstance *ti);
    // The master task's process ended: exit status, usage, message, task and step state.
    void masterTaskCompleted(StarterProcess *p);
    void masterTaskCompleted();
    // The main task exited while no starter watched it: its node kept the wait status.
    void masterTaskEndedUnwatched(int wait_status);
    // Another task's process ended: usage, message, task state (the step's state stays).
    void taskCompleted(StarterProcess *p);
    // A child failed before its program ran: the code the step must end with (11: none).
    int processStartupFailed(StarterProcess *p, const string &message);

    void prologProcessingStarted();
    void uePrologProcessingStarted();
    // True when the prolog (user environment prolog) succeeded; otherwise the step is removed.
    bool prologComplete(StarterProcess *p, Environment *env);
    bool uePrologComplete(StarterProcess *p, Environment *env);
    void runEpilog(int pending);
    void runUeEpilog(int pending);
    // The epilog ended (null: it was not run); with a message: it could not start.
    void epilogComplete(StarterProcess *p = nullptr);
    void epilogComplete(const string &message);
    void ueEpilogComplete(StarterProcess *p = nullptr);
    void ueEpilogComplete(const string &message);

    // Final usage, out of the preempted overlay, the final report.
    int stepComplete();
    int stepPreempt();
    int stepUnpreempt();
    void stepSuspended();
    void stepResumed();
    void softLimitExceeded(const string &message, int process_count);

    void tsAcctEnabled();
    void tsAcctDisabled();
    void tsAcctFailed(const string &message);
    bool tsAcctOn() const { return ts_acct_on_ != 0; }
    // Switch tables (never loaded by this platform's starter): whether one is recorded as loaded,
    // the windows recorded for an adapter key, and the record of its unloading.
    bool switchTableLoaded() const { return switch_table_on_ != 0; }
    std::vector<int> adapterWindowList(int key);
    void switchTableUnloaded();

    // The step's resource sets (their names, blank-separated): records 25 and 106.
    void rsetAllocated(const string &list);
    void rsetFreed();
    bool rsetOn() const { return rset_on_ != 0; }
    const string &rsetList() const { return rset_list_; }

    bool epilogPending() const { return epilog_pending_ != 0; }
    bool ueEpilogPending() const { return ue_epilog_pending_ != 0; }
    int startedTasks() const { return started_tasks_; }
    bool limitSignalSent() const { return limit_signal_sent_ != 0; }
    bool credentialsFailed() const { return credentials_failed_ != 0; }
    void credentialsFailed(bool f) { credentials_failed_ = f ? 1 : 0; }

    // Checkpoints: the node's consent (false with the reason in message), a failure, a refusal,
    // the status-file items 19 to 22, the check before an order and the program's end.
    bool requestCkpt(int start_time, string &message);
    void ckptFailed(const string &reason);
    void returnCkptStartFailure(const string &reason);
    void saveCkptStartData();
    void saveCkptEndData(int end_time, int rc);
    int okayToCkpt();
    void ckptStarterCompleted(CkptStarterProcess *p);
    // Sends a progress record to the node; 1 when it could not be delivered.
    int sendCkptUpdate(CkptUpdateData *u);
    int ckptProcessRunning = 0;
    int ckptSoftLimitHit = 0;
    int ckptHardLimitHit = 0;

private:
    void setMessage(const string &m, int level);
    void accumRusage(StarterProcess *p);
    // The message of a task ended by a limit's signal.
    void limitMessage(const char *word, int resource);
    // The message of a task's end (none for a clean exit when quiet); true when the starter's own
    // signal for a step soft limit ended it, a removal.
    bool taskEndMessage(StarterProcess *p, int wait_status, bool quiet);
    // The end of the prolog, or of the user environment prolog; false when the step cannot go on.
    bool prologEnded(StarterProcess *p, Environment *env, bool user);
    // The end of an epilog (its label in the log, its program in the configuration).
    void epilogEnded(StarterProcess *p, const char *label, string ZvMachineConfig::*program);
    // The task state that goes with a final step code.
    static int taskCodeFor(int step_code);
    // 4 when every instance runs, else 3.
    int runningState();

    Step *step_;
    StatusFile *file_;
    JobMgr *mgr_;
    Status *status_ = nullptr;
    int prolog_state_ = 0;
    int ue_prolog_state_ = 0;
    int prolog_status_ = 0;
    int ue_prolog_status_ = 0;
    int epilog_pending_ = 0;
    int ue_epilog_pending_ = 0;
    int ts_acct_on_ = 0;
    int switch_table_on_ = 0;
    int rset_on_ = 0;
    string rset_list_;
    int started_tasks_ = 0;
    int limit_signal_sent_ = 0;
    int credentials_failed_ = 0;
    int preempt_saved_state_ = 0;
};

#endif
