// The execute node's own record of one job step: its starter, its node-side state and flags, its
// class, owner and CPU limits, its status and usage files, and where its reports go. It is kept
// alive by references on its job.
#ifndef ZV_STARTD_STEP_STARTDSTEP_H
#define ZV_STARTD_STEP_STARTDSTEP_H

#include <sys/types.h>

#include <atomic>
#include <future>
#include <vector>

#include "model/job/JobStep.h"
#include "text/zvstring.h"
#include "thread/ControlMutex.h"

class DispatchUsage;
class Rusage;
class ZvLimit;
class MachineQueue;
class ProcessTable;
class StartdMachine;
class Status;
class StatusFile;

class StepContainer;
class StarterTable;

class StartdStep : public JobStep {
public:
    enum StepState {
        STEP_STATE_NEW = 0x1,
        STEP_STATE_RUNNING = 0x2,
        STEP_STATE_KILLING = 0x4,
        STEP_STATE_VACATING = 0x8,
        STEP_STATE_SUSPENDED = 0x10,
        STEP_STATE_RECOVERING = 0x80,
        STEP_STATE_STARTING = 0x800,
        STEP_STATE_VACATE_DONE = 0x1000,
        STEP_STATE_TASKS_ENDED = 0x4000
    };
    enum StepFlag {
        STEP_FLAG_STARTER_EXECED = 0x4,
        STEP_FLAG_USAGE_GATHERED = 0x10,
        STEP_FLAG_CPU_SOFT_EXCEEDED = 0x20,
        STEP_FLAG_CPU_HARD_EXCEEDED = 0x40,
        STEP_FLAG_KILL_SENT = 0x100,
        STEP_FLAG_KILL_EXPR = 0x800,
        STEP_FLAG_VACATE_EXPR = 0x1000,
        STEP_FLAG_STEP_SENT = 0x2000,
        STEP_FLAG_RECOVERY = 0x4000,
        STEP_FLAG_TERMINATED_RECORD = 0x8000
    };
    // Seconds a step may stay in the killing state before its starter's session is SIGKILLed.
    static constexpr int FORCE_KILL_SECONDS = 240;
    // The same for a starter that did not take an order its step's end sent it: it may be
    // stopped or hung, and the step's part must not outlive its job by minutes.
    static constexpr int ORDER_LOST_KILL_SECONDS = 15;

    explicit StartdStep(int flags);
    ~StartdStep() override;
    static Step *createStartdStep();

    bool verify_content() override { return true; }
    void contextLock() override {}
    void contextReadLock() override {}
    void contextUnLock() override {}

    // The step's write lock and its status lock (both may be taken again by their holder). The
    // status lock comes first when both are held.
    void writeLock(const char *fn);
    void unlock(const char *fn);
    void statusLockP(const char *fn);
    void statusLockV(const char *fn);
    // A reference on the step's job, logged.
    void getRef(const char *fn);
    void relRef(const char *fn);

    // Filling from the job and the start decision.
    int initialize();
    int accept_start_job_request();
    int start_job(bool &prestarted);
    void change_state(int s);
    int isTerminated() const;
    int isPrimaryNode();
    void handle_state_change(int code);
    const string &starterUnixPath();
    // A connected socket to the starter's open-socket channel, or -1.
    int contact_starter();
    // Hands the stream's connection to the starter with the command (76 or 130); the stream's
    // descriptor is closed here in every case.
    void pass_open_socket(ZvStream &stream, int command);
    MachineQueue *unixStreamQueue();

    // Status processing and the step's end.
    void receive_status();
    void processStatus();
    void processStatusAlways();
    void step_dies();
    void finish();
    void reaper(int status);
    // The starter of a step taken over at this daemon's start (not its child) is gone: the step
    // goes on as after its reaper, its end status unknown.
    // pid is the starter the caller saw gone; nothing is done unless it is still the step's.
    void starterGone(int pid);
    void reap(int status, bool known);
    void validateStatus();
    // The step's main task, left to this daemon when its starter died: its end is kept in the
    // status file for the recovery starter, a task still running is reaped once it ends.
    void adoptTask();
    void rejectJob(int reason, const string &text);
    void doRejectJob(int reason, const string &text);
    int alreadyTerminated();
    // The take-over's ping of this step's starter, in flight: the take-overs of all rebuilt steps
    // run side by side, so the ports open after one ping's bound, not after the sum of them.
    struct TakeOverPing {
        std::future<void> done;
        MachineQueue *queue = nullptr;
        // Waits for the ping's end (giving up the run lock meanwhile) and lets its queue go.
        void wait();
    };
    TakeOverPing queueDeferredStatus();
    // How long the take-over's ping waits on the starter, in seconds.
    static constexpr int kTakeOverPingSeconds = 5;
    // How long each read and write of the completion order waits on the starter, in seconds.
    static constexpr int kCompletionOrderSeconds = 20;

    // Orders.
    void kill_starter(int sig);
    // SIGKILL to every process of the starter's session.
    void kill_session();
    void kill_job(int ok);
    void vacate_order(int sig);
    void ckpt_and_vacate_order();
    void suspend_order();
    void resume_order();
    int preempt();
    int unpreempt();
    // Stops (resumes) every process below the step's starter, the starter itself excluded: 0 done,
    // 2 a process could not be signalled, 3 the step is terminated or about to be.
    int stop(int code);
    int resume();
    void explainStopResumeRC(int rc);
    // The administrators told that the step's processes could not be stopped (continued).
    void stopErrorMail();
    void resumeErrorMail();
    // A limit was exceeded: the starter is told, or a step without one ends removed. The caller
    // holds the write lock.
    void redline_cpu(int kind, const char *label, long long limit, const ZvLimit &record);
    // Usage and CPU limits. calc_job_usage measures the step through its starter's entry of the
    // snapshot (nothing once a kill or limit order went out); job_limit_check acts on a task CPU
    // limit the job totals reached, each limit once; save_usage keeps the totals as they were when
    // a limit fired; set_best_usage keeps the highest of the current, saved and reported totals
    // at the end; send_acct_totals sends the usage to the job queue daemon. The caller holds the
    // write lock (the read lock for send_acct_totals).
    void calc_job_usage(int code, const char *name, const ProcessTable &table, pid_t starterEntry);
    void job_limit_check();
    int save_usage();
    void set_best_usage();
    void send_acct_totals();
    // Whether a task CPU limit is in force.
    bool cpuLimited() const;
    DispatchUsage *bestUsage = nullptr;
    // The wall-clock limits, timed on the node of the master task when this node times them
    // (nodeTimesWallClock). setup arms them, counting from the step's start less its stopped
    // time for a rebuilt step; ignore pauses them at a stop and answers the seconds used of the
    // limit it paused last; monitor resumes them; adjust lengthens them by inc_sec (the hard one
    // when inc_hard is set, the soft one when inc_soft is).
    void setupWallClock();
    int ignoreWallClock();
    void monitorWallClock();
    void adjustWallClock(long long inc_sec, int inc_hard, int inc_soft);
    // SOFT_WALL_CLOCK_ORDERED: the central manager's soft wall-clock order reached the tasks;
    // SOFT_WALL_CLOCK_FIRED: the report of the soft wall-clock limit reached the central manager.
    enum { SOFT_CPU_FIRED = 1, SOFT_WALL_CLOCK_FIRED = 2, SOFT_WALL_CLOCK_ORDERED = 4 };
    // Stores that a soft limit acted; false when it had already.
    bool keepSoftFired(int bit);
    // Whether the status file (or this run) has the mark already; stores nothing.
    bool softFiredBefore(int bit);
    // The step's part of the periodic pass: 1 when the pass must kill or vacate it.
    int evaluate_situation(StartdMachine *m);

    // Operations of the gang scheduler, checkpointing and the workload manager that do nothing
    // here: each answers -1 (not done).
    int check_adapter_windows();
    int can_checkpoint_with_gang(int when);
    void checkpoint_done_with_gang();
    int createRGMClass(int pid);
    int deleteRGMClass();

    // Files and recovery.
    int reconstruct(const string &fileName, const string &directory);
    int restoreFromFile();
    int saveToFile();
    void recover_starter();
    void failedRecovery();
    void delete_files();
    void move_files();
    void detachFiles();
    void cleanup_dir(int uid);
    void fetchJob();
    void fetchJobSchedd();

    // Set by the thread that starts the starter, read by the table's reaper and evaluation under
    // the table lock only.
    std::atomic<int> starterPid{0};
    // Set while starterPid is a child of this daemon that has not been reaped yet.
    int starterChild = 0;
    // Recovery starters started for the step by this daemon.
    int recoveryStarts = 0;
    string starterUnixPath_;
    int state = STEP_STATE_NEW;
    // Set by the threads that hand a step to its starter and by the table's evaluation: each
    // change is one atomic operation.
    std::atomic<int> stepFlags{0};
    string stepClass;
    int stateTimer = 0;
    int pendingStateTimer = 0;
    long long taskCpuHardLimit = -1;
    long long taskCpuSoftLimit = -1;
    int startTime = 0;
    int ownerUid = -1;
    string ownerName;
    int stopped = 0;
    int stopPending = 0;
    MachineQueue *starterQueue = nullptr;
    Status *status = nullptr;
    StatusFile *statusFile = nullptr;
    DispatchUsage *dispatchUsage = nullptr;
    Rusage *stepRusage = nullptr;
    Rusage *starterRusage = nullptr;
    int initiatorCount = 0;
    int ckptEndValue = 0;
    int ckptEndCode = 0;
    int primaryNode = -1;
    ZvLimit *ckptTimeLimit = nullptr;
    // The checkpoint time-limit timers: deadlines in seconds of the process clock (0 none), and
    // what was left of them while suspended.
    int ckptHardDeadline = 0, ckptSoftDeadline = 0, ckptHardLeft = 0, ckptSoftLeft = 0;
    // Set while a stop holds the timers with what was left of them.
    int ckptTimersSuspended = 0;
    // Time of the next periodic checkpoint (the interval queue's key).
    int ckptIntervalTime = 0;
    // A checkpoint's start queues the step's job with its deadlines, its end takes it out; a stop
    // takes it out keeping what is left, the resume puts it back with that. Only on the node of the
    // master task. The caller holds the step's lock.
    void startCkptTimers(StarterTable &table);
    void stopCkptTimers(StarterTable &table);
    void suspendCkptTimers(StarterTable &table);
    void resumeCkptTimers(StarterTable &table);
    void takeOutOfCkptQueues(StarterTable &table);
    // After a resume: the timers a stop held, or those of a checkpoint that started meanwhile.
    void resumeHeldCkptTimers();
    // The limit of the checkpoint an order starts: the step's own, with the order's values where
    // it may set them (any positive value for an administrator's order, else a positive value not
    // above the class's limit).
    void setOrderCkptLimit(long long hard, long long soft, int admin);
    // Periodic checkpoints are not scheduled on this system: these do nothing.
    void startCkptInterval() {}
    void stopCkptInterval() {}
    void suspendCkptInterval() {}
    void resumeCkptInterval() {}
    string purgeHost;
    int purgePort = -1;
    int resumeRc = 0;
    int stopRc = 0;
    int preemptPending = 0;
    // Set when the step's starter was SIGKILLed by the pass.
    int forced = 0;
    // How long this step may stay killing before its session is SIGKILLed.
    std::atomic<int> forceKillSeconds{FORCE_KILL_SECONDS};
    // The gang executor: the step is on its started list; the executor stopped it for a slice it
    // has no CPU in (a stop by preemption is never the executor's, and stays).
    int geeRecorded = 0;
    int gangStopped = 0;
    // A stop or resume that failed: the step is vacated on a thread of its own.
    void vacateOnThread();

private:
    std::vector<MachineQueue *> retiredQueues_;
    // Set once the node's watch holds this step's wall-clock limits.
    bool wallClockArmed_ = false;
    // Rebuilt from its status file at this daemon's start: its clock ran before.
    bool rebuilt_ = false;
    // The soft limits already acted on (StatusFile::SOFT_LIMITS_FIRED bits): each acts once.
    int softFired_ = 0;
    // Seconds the step has run, its stops left out, as the status file tells them.
    long long wallClockUsed(long long nowSec);
    // Both give the run lock up while they wait: their holders take it back from socket waits.
    RecursiveControlMutex lock_{LockOrder::STARTD_STEP};
    RecursiveControlMutex statusLock_{LockOrder::STARTD_STATUS};
    void earlyReport();
    void relinkStatus();
    // sig to every process below the starter, passing again until a pass finds no new one; false
    // when a process could not be signalled.
    bool signalProcesses(int sig);
    bool signalBelow(int sig);
    // Whether the process still runs the starter's own program (a child not yet at its exec).
    bool starterCopy(pid_t p);
    // The step's container the status file names; false for none.
    bool container(StepContainer &c);
    // A stopped step that is being killed or vacated: its processes continue, to take the signal.
    void continueStopped();
};

#endif
