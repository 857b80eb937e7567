// The node's starters: the prestarted starters kept ready by a monitor thread, the reaping of
// ended starters, the node flags and the count of active starters a shutdown waits for.
#ifndef ZV_STARTD_STARTERTABLE_H
#define ZV_STARTD_STARTERTABLE_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>

#include "text/zvstring.h"
#include "thread/Event.h"
#include "thread/Semaphore.h"

class StarterProcess;

class StarterTable {
public:
    enum NodeFlags {
        NODE_FLUSHED = 0x100,
        NODE_DRAINED = 0x200,
        NODE_SUSPENDED = 0x400,
        NODE_DRAINED_SWTBL = 0x2000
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
    int preemptedInitiators() { return 0; }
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
    // Drains the node: no new prestarted starters, the idle ones killed.
    void drain();

    // SIGTERM (or sig) to every step's starter; none run steps yet.
    void kill_starters(int sig);
    // Ends the step of that id (kill: 1 remove, 0 verify mismatch); none run here yet.
    void terminate_job(int kill, const string &stepId);
    void incrShutdownActiveCount();
    void decrShutdownActiveCount();
    // Waits up to 60 seconds for the active starters to end, giving up the daemon's shutdown lock
    // while it waits.
    void active_starters_wait();

private:
    void killList(std::list<StarterProcess *> &l, int sig);
    Semaphore prestarters_lock;
    std::list<StarterProcess *> spawned_prestarters;
    std::list<StarterProcess *> available_prestarters;
    Event prestarters_event;
    std::atomic<int> flags_{0};
    std::mutex active_m_;
    std::condition_variable active_cv_;
    int shutdown_active_count = 0;
};

#endif
