// Runs the starter's one step through its chain of children: prolog, set-up, privilege check,
// master task, epilogs, each started when the one before it has ended. Orders from the
// execute-node daemon and signals end the chain early.
#ifndef ZV_STARTER_JOBMGR_H
#define ZV_STARTER_JOBMGR_H

#include <sys/types.h>

#include <vector>

#include "security/ZvIdentity.h"
#include "starter/EnvCommandReader.h"
#include "starter/Environment.h"
#include "text/zvstring.h"

class Job;
class Step;
class StatusFile;
class StatusMgr;
class StarterProcess;
class Task;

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
    // runs the epilog that was still due.
    int jobRecovery();
    int runProlog();
    int continueSetup();
    // Stages the executable of a step that is not checkpointable into its run directory (59).
    int masterSetup();
    int runUeProlog();
    int runCheckPriv();
    int setupComplete();
    int runMaster();
    void cleanupJob();
    void runUeEpilog();
    void runEpilog();
    void stepComplete();

    // Orders.
    void removeOrder();
    void killOrder();
    void vacateOrder();
    void rejectOrder();
    void flushOrder();
    void suspendOrder();
    void resumeOrder();
    void completeOrder();
    void preemptOrder();
    void unpreemptOrder();
    void hardLimitExceeded(int kind);
    void softLimitExceeded(int kind);
    // A child could not start its program (its report over the child socket).
    void childStartupFailure(int pid, const string &message);
    uid_t ownerUid() const { return owner_.uid; }
    // The exit timer fired: what still runs gets SIGKILL.
    void killStep();
    // Ends the step with the code and message; the epilogs still run.
    void stepError(const string &message, int code);

    // Child side of a start, by kind; a non-zero answer ends the child.
    int childInit(StarterProcess *p);
    // A child has ended (on the loop).
    void childExit(StarterProcess *p);

    Job *job() const { return job_; }
    Step *step() const { return step_; }
    StatusMgr *statusMgr() const { return status_mgr_; }
    Environment &environment() { return env_; }
    // The signal of a hard limit.
    virtual int hardLimitSignal() { return 9; }
    // Milliseconds the step's processes get after a termination signal.
    static long long exit_timer_ms;

protected:
    void terminateStep(int sig);
    // Signals every running child's process group (SIGCONT first).
    void signalChildren(int sig);
    // Kills every remaining descendant of the starter but the children still in the chain.
    void killDescendants();
    void armExitTimer();
    void cancelExitTimer();
    int startChild(StarterProcess *p, const char *what, int (*start)(JobMgr *, StarterProcess *));
    void prologExit(StarterProcess *p);
    void uePrologExit(StarterProcess *p);
    static void uePrologPipeReady(void *mgr);
    void readUePrologPipe();
    void checkPrivExit(StarterProcess *p);
    void masterTaskExit(StarterProcess *p);
    void epilogExit(StarterProcess *p);
    void ueEpilogExit(StarterProcess *p);
    int initAdminChild();
    int initMasterTask();
    int becomeOwner();
    string catalogMsg(int set, int number, const char *fmt, ...);

    Job *job_;
    Step *step_;
    StatusFile *status_file_;
    StatusMgr *status_mgr_;
    Task *master_task_;
    std::vector<StarterProcess *> processes_;
    Environment env_;
    ZvIdentity::User owner_;
    ZvIdentity::User admin_;
    string step_dir_;
    string executable_path_;
    string check_priv_output_;
    int exit_timer_ = 0;
    bool cleaned_up_ = false;
    bool ue_epilog_done_ = false;
    int preempt_saved_state_ = -1;
    StarterProcess *ue_prolog_ = nullptr;
    EnvCommandReader *env_reader_ = nullptr;
    // What the child side takes (prepared in the parent).
    std::vector<string> child_env_;
    std::vector<char *> child_envp_;
    string child_dir_;
};

#endif
