// Runs the starter's one step through its chain of children: accounting on, prolog, set-up, user
// environment prolog, privilege check, master task, user environment epilog, epilog, accounting
// off, each started when the one before it has ended. Orders from the execute-node daemon and
// signals end the chain early; the epilogs still run.
#ifndef ZV_STARTER_JOBMGR_H
#define ZV_STARTER_JOBMGR_H

#include <sys/types.h>

#include <vector>

#include "security/ZvIdentity.h"
#include "starter/EnvCommandReader.h"
#include "starter/Environment.h"
#include "starter/StepContainer.h"
#include "text/zvstring.h"

class Job;
class Mailer;
class Step;
class StatusFile;
class StatusMgr;
class StarterProcess;
class CkptStarterProcess;
class Credential;
class Task;
class TaskInstance;

class JobMgr {
public:
    explicit JobMgr(Job *job);
    virtual ~JobMgr();
    JobMgr(const JobMgr &) = delete;
    JobMgr &operator=(const JobMgr &) = delete;

    virtual const char *jobType() = 0;
    // Each link answers 1 when the step ended during the call, 0 when it waits for a child.
    int runJob();
    // Finishes the step of a starter that died: ends it (a final code the file holds stays) and
    // runs the epilogs that were still due.
    int jobRecovery();
    // Ends what is left of the step's task from a starter killed under it.
    void killLeftoverTasks();
    // Keeps the exit of the step's main task when it is a zombie that exited by itself.
    void keepZombieTaskExit();
    int enableTsAcct();
    int runProlog();
    int continueSetup();
    // Stages the executable of a step that is not checkpointable into its run directory (59).
    int masterSetup();
    int runUeProlog();
    int runCheckPriv();
    // The user environment prolog has ended well: the privilege check (and what follows).
    virtual int prologsComplete() { return runCheckPriv(); }
    virtual int setupComplete();
    int runMaster();
    virtual void taskCompletes() { cleanupJob(); }
    // The resource sets of the step's task instances on this node, before the tasks start, and
    // their release once the tasks have ended.
    virtual void setupTaskProcessAttrs();
    virtual void cleanupTaskProcessAttrs();
    virtual void cleanupJob();
    void runUeEpilog();
    void runEpilog();
    void disableTsAcct();
    void stepComplete();

    // Orders.
    void removeOrder();
    void killOrder();
    void vacateOrder();
    void rejectOrder();
    void flushOrder();
    virtual void suspendOrder();
    void resumeOrder();
    void completeOrder();
    void preemptOrder();
    void unpreemptOrder();
    void hardLimitExceeded(int type);
    void softLimitExceeded(int type);
    // Checkpoints: a serial step carries its orders out, the others ignore them.
    virtual void ckptOrder(int type) { (void)type; }
    virtual void softCkptLimitExceeded() {}
    virtual void setCkptVars() {}
    // The step's variables for a restored program; empty: none.
    virtual string setRestartData() { return string(); }
    // What the order's type asks once the checkpoint is over (rc 0: it succeeded).
    void enforceActionAfterCkpt(int rc, int wait);
    void signalCkptStarter(int sig);
    int runCkptProcess(int type);
    // The step's checkpoint base path, and the files of the next checkpoint.
    string ckptBasePath();
    void setCkptFileNames(string &file, string &err, string &prev);
    // CKPT_PROGRAM, else zvckptstarter beside the starter.
    string ckptProgram();
    CkptStarterProcess *ckptStarter() const { return ckpt_proc_; }
    void setRestartFileNames(string &file, string &err);
    // Asks for the restore of the master task's process; 1 when it failed (the step then ends).
    int restartFromCkpt(StarterProcess *p);
    // The master task's checkpoint/restart group, kept in its process (up to 10 tries).
    void fetchCrid(StarterProcess *p);
    // A child could not start its program (its report over the child socket).
    int childStartupFailure(int pid, const string &message);
    uid_t ownerUid() const { return owner_.uid; }
    // The exit timer fired: what still runs gets SIGKILL.
    void killStep();
    // Ends the step with the code and message and terminates what runs; the epilogs still run.
    void stepError(const string &message, int code);

    // The mail to the owner when the master task has started.
    virtual void sendStartupMail() {}
    // A parallel step's orders and reports; a serial step has none of them.
    // 64: the master task may start.
    virtual void initiateExecOrder() {}
    // A connection of the task daemon, handed over with its request (76, 130): taken over.
    virtual void runSlaveTask(int fd, int request);
    // 122: the process ids of the step's task instances (count of them); the array stays the caller's.
    // Each instance is attached to its resource set; the serial step's master task takes its own
    // in its child, where a set it cannot take fails the start.
    virtual void updateTaskPids(const int *pids, int count) {
        (void)pids;
        (void)count;
    }
    // The master task started (116 when the cluster's switch tables are the daemon's).
    virtual void registerMaster() {}
    // The job with every node's tasks: the starter's own job but on a parallel step's master task
    // node. 1 when it could not be had (the step has ended then).
    virtual int getFullJob();
    Job *fullJob() const { return full_job_ ? full_job_ : job_; }
    // Removes the step's standard error file when it is empty.
    virtual void cleanupStdErr();

    // Child side of a start, by kind; a non-zero answer ends the child.
    int childInit(StarterProcess *p);
    // A child has ended (on the loop).
    // The main task exited (not yet reaped): its wait status goes into the status file.
    void keepTaskExit(int wait_status);
    void childExit(StarterProcess *p);

    Job *job() const { return job_; }
    Step *step() const { return step_; }
    StatusMgr *statusMgr() const { return status_mgr_; }
    Environment &environment() { return env_; }
    int processCount() const { return static_cast<int>(processes_.size()); }
    // The signal of a hard limit.
    virtual int hardLimitSignal() { return 9; }
    // Milliseconds the step's processes get after a termination signal.
    static long long exit_timer_ms;
    // The two exclusive-accounting programs.
    static const char *ts_acct_on_program;
    static const char *ts_acct_off_program;

protected:
    void terminateStep(int sig);
    // Signals every live child but the tasks, then the tasks; answers the task count.
    int terminateProcesses(int sig);
    virtual void terminateTasks(int sig);
    void signalMaster(int sig);
    void signalStep(int sig);
    // Signals the child's process group (the child alone when it leads none), SIGCONT first.
    static void signalProcessGroup(StarterProcess *p, int sig);
    // Kills every remaining descendant of the starter but the children still in the chain.
    void killDescendants();
    void armExitTimer();
    void cancelExitTimer();
    // One of the ending orders: the message (catalog set 19) and the step code, then the signal.
    void endingOrder(const char *name, int number, const char *text, int code, int sig);
    // True, and logged, when the step has already ended: the order (its name) is then ignored.
    bool orderIgnored(const char *name);
    // Suspend or resume: the step's processes get the signal; false when the order is ignored.
    bool holdOrder(bool suspend);
    // The figures of the step's limit on the resource; true, and logged, when the step has already
    // ended and the exceeded limit (which: "hard" or "soft") is ignored.
    bool limitIgnored(const char *which, int res, string &label, long long &soft, long long &hard);
    // True with its wait status when the master task has exited and its end is not yet taken in.
    bool masterTaskExited(int &wait_status);
    // Why a child did not start: its own report, an exec failure, or the failed fork.
    string startFailure(StarterProcess *p, const char *what, int err);
    void removeProcess(StarterProcess *p);
    // Starts the child's program (argv[0]; as the owner with child_envp_, else as root) and adds
    // it to the running children; when it does not start, p is deleted and failure says why.
    bool startChild(StarterProcess *p, char **argv, bool as_owner, const char *what, string &failure);
    // A task's program did not start (what: which): the step ends with the code it gives; answers 1.
    int taskStartFailed(StarterProcess *p, const char *what, int err);
    // Starts one of the exclusive-accounting programs for the owner's uid.
    bool startTsAcct(int kind, const char *program, const string &uid, string &failure);
    // The end of a child's output pipe: no longer watched, closed.
    void closeChildPipe(StarterProcess *p);
    // Asks the job queue daemon for the job's credentials (as root); false when it gives none.
    bool fetchCredentials(Credential *cred);
    // One machine name per task instance of the step, in task-id order.
    std::vector<string> buildHostList();
    void tsAcctExit(StarterProcess *p, bool on);
    void prologExit(StarterProcess *p);
    void uePrologExit(StarterProcess *p);
    static void uePrologPipeReady(void *mgr);
    void readUePrologPipe();
    void checkPrivExit(StarterProcess *p);
    // The check's output is read from the loop: a check that takes its time (its retries, a file
    // that does not answer) stops no order.
    static void checkPrivPipeReady(void *mgr);
    void readCheckPrivPipe();
    void masterTaskExit(StarterProcess *p);
    void slaveTaskExit(StarterProcess *p);
    int initSlaveTask();
    // In a task's child: into the step's initial directory (the owner's home when it names none).
    int enterInitialDir(string &iwd);
    // In a task's child: nothing more is logged, no descriptor of the starter's but the report reaches the
    // task.
    void closeStarterFiles();
    // The process groups of the running tasks, in the status file for a starter that takes over.
    void saveTaskGroups();
    void epilogExit(StarterProcess *p);
    void ueEpilogExit(StarterProcess *p);
    int initAdminChild();
    int initTsAcctChild();
    virtual int initMasterTask();
    int initTask();
    int setProcessLimits();
    int becomeOwner();
    // In the child: leaves the reason for the parent and fails the set-up.
    int childFailure(const string &message);
    // The mail's common head; the caller adds its lines and sends it.
    Mailer *startupMailHeader();
    // The local resource-set setting (3: not used).
    static int rsetSupport();
    // Whether the step's tasks must keep their memory on their CPUs' nodes.
    bool bindsMemory() const;
    // Attaches the instance to its resource set; non-zero when it cannot (in the instance's own
    // child the start then fails with the reason, elsewhere the reason is logged).
    int attachRSet(TaskInstance *ti);
    bool rset_refused_ = false;
    // Opens the pipe on which a child's set-up tells why it failed.
    void openChildReport();
    string takeChildReport();

    Job *job_;
    // The full job when it is not job_ (a parallel step's master task node), owned.
    Job *full_job_ = nullptr;
    Step *step_;
    StatusFile *status_file_;
    StatusMgr *status_mgr_;
    Task *master_task_;
    std::vector<StarterProcess *> processes_;
    Environment env_;
    ZvIdentity::User owner_;
    int identity_error_ = 0;  // the catalog number of a failed owner check (20 uid, 21 gid)
    ZvIdentity::User admin_;
    string step_dir_;
    string executable_path_;
    string check_priv_output_;
    int exit_timer_ = 0;
    bool cleaned_up_ = false;
    // Every process started as the owner joins it; it is emptied with the step.
    StepContainer container_;
    // Makes the step's container and saves it before the first child starts.
    void makeContainer();
    // Ends every member of the container; logs the ones left after the bound.
    void emptyContainer(const char *when);
    // Whether a child of the kind runs as the owner, in the container.
    static bool memberKind(int kind);
    static void ckptPipeReady(void *mgr);
    void readCkptPipe();
    void ckptStarterExit(CkptStarterProcess *p);
    CkptStarterProcess *ckpt_proc_ = nullptr;
    StarterProcess *ue_prolog_ = nullptr;
    StarterProcess *check_priv_ = nullptr;
    EnvCommandReader *env_reader_ = nullptr;
    // What the child side takes (prepared in the parent).
    std::vector<string> child_env_;
    std::vector<char *> child_envp_;
    string child_dir_;
    int child_report_[2] = {-1, -1};
};

#endif
