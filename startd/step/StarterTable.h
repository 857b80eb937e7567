// The node's starters: the prestarted starters kept ready by a monitor thread, the reaping of
// ended starters, the node flags and the count of active starters a shutdown waits for.
#ifndef ZV_STARTD_STARTERTABLE_H
#define ZV_STARTD_STARTERTABLE_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "startd/step/StartdStep.h"
#include "text/zvstring.h"
#include "thread/ControlMutex.h"
#include "thread/Event.h"
#include "thread/Semaphore.h"

class StarterProcess;
class StartdPerfData;
class StartdStep;
class ZvStream;

class CkptLimitQueue;
class CkptIntervalQueue;

class StarterTable {
public:
    enum NodeFlags {
        NODE_FLUSHED = 0x100,
        NODE_DRAINED = 0x200,
        NODE_SUSPENDED = 0x400,
        NODE_DRAINED_SWTBL = 0x2000,
        // The file-system watch holds a drain; it is the node's only drain.
        NODE_DRAINED_FS = 0x4000,
        NODE_DRAINED_FS_ONLY = 0x8000
    };
    enum thread_post_code_t { POST_RECONFIG = 1, POST_UPDATE = 2, POST_KILL = 3 };

    StarterTable();
    ~StarterTable();

    void startPrestartersThread();
    void monitorPrestarters();
    static void preStartersMain(void *table);
    // Called with prestarters_lock held.
    void updatePrestarters(thread_post_code_t code, int preempted);
    void makeAvailable(int pid);
    void cleanPrestarters();
    void reaper(int pid, int status);
    int removeStarterProcess(int pid);
    int preemptedInitiators();
    // Posts the code unless one is pending.
    void post(thread_post_code_t code);
    // Whether pid is a listed prestarted starter (spawned, not yet announced).
    bool isSpawnedPrestarter(int pid);
    // The pids of the listed prestarted starters, the spawned ones first.
    std::list<int> prestarterPids();

    // Node flags.
    int flags() const { return flags_.load(); }
    void setFlags(int f) { flags_ |= f; }
    void clearFlags(int f) { flags_ &= ~f; }
    // Drains the node (type 1: a switch table could not be unloaded; else the administrator's):
    // no new prestarted starters, the idle ones killed.
    // Type 2: the file-system watch's own drain, ended by its own resume (resumeFileSystem) only.
    void drain(int type = 0);
    void resumeFileSystem();
    // The administrator's node orders; only resume clears the node flags, all at once.
    void suspend();
    void flush();
    void resume();
    void resumeStartdOnAdapterRecovery();
    // Vacates every step (the master is gone).
    void vacateAll();

    // The node's steps. getEntry takes a reference on the found step's job (released by the caller).
    StartdStep *getEntry(const string &stepId);
    // The step of that starter, with a reference on its job; none when no step has it.
    StartdStep *getEntryByStarter(int pid);
    // Hands the stream's connection to the starter of the step with the command (76, 130) once
    // admit says the sender may (admit writes any answer of its own). An unknown step or a
    // refused sender is answered -8. 1 when the connection went on.
    int pass_open_socket(ZvStream &stream, const string &stepId, int command,
                         const std::function<bool(StartdStep *)> &admit);
    // Called with tableMutex held.
    StartdStep *findLocked(const string &stepId);
    ControlMutex &tableMutex() { return table_lock; }
    // 1 when listed and set up; -2 when refused (the step is then rejected).
    int addEntry(StartdStep *step);
    void insertStep(StartdStep *step);
    void insertReconStep(StartdStep *step);
    void removeEntry(StartdStep *step);
    int duplicateJobKey(int key);
    int startdStateOk();
    void getGlobalStateInfo(string &text);
    // The start checks and the start; 0 when started, else the reason the step was rejected with.
    int start_job_request(StartdStep *step);
    // start_job_request on a thread of its own, so that the connection that brought the order
    // reads the next one meanwhile (inline when no thread can be had).
    void startJobRequestLater(StartdStep *step);
    int jobStarts(StartdStep *step);
    // The machine's START expression for the step: 1 when it holds (or there is none).
    int jobMatch(StartdStep *step);
    // Refreshes the machine record's memory figures.
    void machineMemory();
    StarterProcess *getAvailableStarterProcess();
    int receive_status(StartdStep *step);
    void verifySteps();
    // The ids of the steps in the table (at start-up: the rebuilt ones).
    std::vector<string> stepIds();
    // Once the ports are open: each rebuilt step sends its status to its job queue daemon, whether
    // or not its starter answered the take-over, and a part whose job has ended meanwhile (the
    // daemon gave its completion order up while the ports were shut) is ended (its answer -1).
    void checkRebuilt(const std::vector<string> &ids);
    // Rebuilds the step of a status file; a take-over ping it starts is added to pings.
    void reconstruct_step(const string &fileName, std::vector<StartdStep::TakeOverPing> &pings);
    // The periodic pass over the steps.
    void evaluate_situation();
    // Usage: a pass over all steps (0, or -1 when no snapshot could be taken), over one step; a
    // pass for an administrator's accounting event when detailed accounting is on; a named event
    // of one step; the limit pass (limitTimer) and the accounting pass (acctTimer).
    int calc_job_usage(int code, const char *name);
    int calc_job_usage(StartdStep *step, int code, const char *name);
    void job_usage(int code, const char *name);
    void recordAcctingEvent(StartdStep *step, const char *name);
    int jobLimits();
    void job_limit_check();
    void send_acct_totals();
    void vacate_order(StartdStep *step);
    // The runs (step and dispatch time) that ended on this node since its start, the latest
    // kEndedRuns of them: a start order for one of them, replayed or garbled, is refused.
    void noteEndedRun(const string &step, int dispatch);
    bool endedRun(const string &step, int dispatch);
    static constexpr size_t kEndedRuns = 4096;
    // The steps with a reference on each job (released by the caller).
    std::list<StartdStep *> stepsHeld();
    // A function over the node's steps: nonzero goes on, 0 stops.
    class StepFunctor {
    public:
        virtual ~StepFunctor() = default;
        virtual int operator()(StartdStep *step) = 0;
    };
    // Applies f to a copy of the steps, each held while f has it and never under the table lock;
    // the step it stopped at (no longer held), or none.
    StartdStep *traverse(StepFunctor &f);
    // Appends the steps with a starter: running, starting, suspended and all of them.
    void setCurrentJobCounts(StartdPerfData &pd);
    int stepCount();

    // Logs the node's steps, one line each.
    void display_table();
    // sig to every step's starter.
    void kill_starters(int sig);
    // Ends the step of that id (kill: 1 remove, 0 verify mismatch).
    void terminate_job(int kill, const string &stepId);
    void incrShutdownActiveCount();
    void decrShutdownActiveCount();
    void decrShutdownActiveCount(StartdStep *step);
    // Waits up to 60 seconds for the active starters to end, giving up the daemon's shutdown lock
    // while it waits.
    void active_starters_wait();

    // The checkpoint time-limit queues (the node of a step's master task times them).
    CkptLimitQueue *ckpt_hard_limit_queue;
    CkptLimitQueue *ckpt_soft_limit_queue;
    // Steps by the time of their next periodic checkpoint.
    CkptIntervalQueue *ckpt_interval_queue;

private:
    ControlMutex table_lock;
    std::list<StartdStep *> steps;
    void killList(std::list<StarterProcess *> &l, int sig);
    Semaphore prestarters_lock;
    std::list<StarterProcess *> spawned_prestarters;
    std::list<StarterProcess *> available_prestarters;
    Event prestarters_event;
    std::atomic<int> flags_{0};
    std::mutex active_m_;
    std::condition_variable active_cv_;
    int shutdown_active_count = 0;
    // Held alone, for a look-up or an insert only.
    std::mutex ended_m_;
    std::map<std::string, int> ended_;
    std::deque<std::string> endedOrder_;
};

#endif
