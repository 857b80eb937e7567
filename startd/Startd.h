// The execute-node daemon's process object: its options, its command table, the settings it checks
// at start-up and on reconfiguration, its timers, its signals and its orderly shutdown. The one
// object is reached as Startd::theStartd.
#ifndef ZV_STARTD_STARTD_H
#define ZV_STARTD_STARTD_H

#include <atomic>
#include <mutex>
#include <vector>

#include "fwork/StartedSchedulerTypes.h"
#include "fwork/ZvNetProcess.h"
#include "startd/AcctTimer.h"
#include "startd/ContextTimer.h"
#include "startd/LimitTimer.h"
#include "startd/TerminatedJobTimer.h"
#include "startd/step/StarterTable.h"
#include "text/zvstring.h"
#include "thread/Semaphore.h"

class Gee;
class StartdMachine;
class StartdStep;
class ZvStream;

class Startd : public ZvNetProcess {
public:
    explicit Startd(int kind);
    ~Startd() override;

    int initialize(int argc, char **argv) override;
    int config() override;
    int set_sigs() override;
    int startThreads() override;
    void usage() override;

    const char *netprocessService() override { return "StartdService"; }
    int netprocessStreamPort() override;
    int netprocessDgramPort() override;
    const char *netprocessUnixPath() override;
    const char *netprocessUnixDgramPath() override;
    const char *myName() override;
    const char *myDebugName() override { return "startd_debug"; }
    const char *myDCEName() override { return "Zelva_startd_DCE"; }
    int transactionOrigin() override { return 4; }
    const char *myLogKeyword() override { return "STARTD"; }
    const string &commDirectory() override;

    int init_params() override;
    int reconfig() override;
    void do_reconfig() override;
    void check_orphan() override;
    void cmRecovery(string name, int seconds) override;
    // The gang executor's matrices (104, 105, 110) and cancellations (106).
    void newGangSchedulingMatrix(GangSchedulingMatrix *m) override;
    void cancelGangSchedulingMatrix(long commit) override;

    void handleSigint() override;
    void handleSigquit() override;
    void handleSigterm() override;
    void handleSighup() override;

    void set_reconfig_adapters() override { reconfigAdapters = 1; }
    void clear_reconfig_adapters() override { reconfigAdapters = 0; }
    int get_reconfig_adapters() override { return reconfigAdapters; }
    void set_dynamic_adapters() override { dynamicAdapters = 1; }
    void clear_dynamic_adapters() override { dynamicAdapters = 0; }
    int get_dynamic_adapters() override { return dynamicAdapters; }

    // Registers the daemon's 40 inbound transactions.
    void initCommandTable();
    // Rebuilds the process environment: every PATH entry gets ":/etc:/usr/etc", DefaultPath when none.
    static void init_environ();
    void init_wakeup_timers();
    void cancelAllTimers();
    // The body of every poll of contextTimer.
    void updateContext();
    // Makes the next poll report and runs it at once.
    void forceUpdate();
    // The start-up scan of the execute directory and the sweep of "terminated"; the daemon ends
    // when either directory cannot be used.
    void cleanup_execute_dir();
    // At start (atStart) every terminated step's end is reported again, not only the stale ones.
    void check_terminated_dir(bool atStart = false);
    void delete_status_files(const string &stepId);
    // Builds and queues one machine update (20).
    void update_central_manager();
    // Queues the whole record with its adapters (120) to the collector.
    void sendAllAdapters();
    // The same at an update interval, unless the last one asked is still on its way.
    void askCmAgain();
    // The central manager's answer to 120: its scheduler and preemption support types. A node
    // whose types differ refuses it (no reports, Down there) and asks again at every update; one
    // whose configuration names what the central manager now runs restarts to take it up.
    void cmTypesAnswered(int cmSched, int cmPreempt);
    // The asking order of an update interval has ended (sent or given up).
    void cmAskDone() { askingCm_ = false; }
    // The node refuses the central manager over a scheduler or preemption type.
    bool refusesCm() const { return refusedCm_; }
    // The types this process runs under: those it started with.
    int runningSchedulerType() const { return types_.scheduler(); }
    int runningPreemptType() const { return types_.preemption(); }
    // Console activity: the time is noted and the next poll runs at once.
    void xEvent();
    // The execute directory of the local machine.
    string executeDir() const;
    // A status or usage file could not be written: the administrators are mailed (once until the
    // node is resumed) and the node is drained.
    void handleIOerror(const char *where);
    void ioErrorMail();
    void PrologErrorMail(const char *kind, const string &path);
    void incrJobCount(int stateCode);
    // The daemon's figures (82): a StartdPerfData record and the end of record; 1 when written.
    int performanceDataRequest(ZvStream &s);
    // Unless the daemon shuts down, the next poll runs at once.
    void earlyReport();
    // Merges a starter's own log files into the starter log.
    void clean_starter_log(int pid);
    // Removes a step's directory as uid (-1: as the directory's owner).
    void cleanup_dir(const string &path, int uid);
    // A run-policy expression against the machine and the step; false when it cannot be evaluated.
    static bool evaluateMachineBool(const string &text, StartdMachine *m, StartdStep *step, int &value);
    // Re-sends the final status of an ended step from its record in "terminated"; 1 when it did.
    // keepUnread: a record that cannot be read back is left for the hourly pass, not reported vacated.
    int reconstruct_terminated_step(const string &path, bool keepUnread = false);
    // Thread body: ends the step whose id it is given (the id is deleted).
    static void removeJob(void *stepId);
    // The node's own machine record (null until the configuration is read).
    StartdMachine *machine() const { return machine_; }

    // Starts the shutdown thread; exits 1 when it cannot be started.
    void sigShutdown();
    static void startShutdown(void *startd);
    // The orderly end; exits 0 once done, returns at once when a shutdown is already under way.
    void shutdown() override;

    // Drains the node (-d, the administrator's drain).
    static void drainStartd();
    static void drainThread(void *);
    static int IsAnActiveProcess(int) { return 1; }
    static int check_for_multiple_startd() { return 0; }
    // Ends the process at once, the log flushed: no destructor runs while other threads work.
    [[noreturn]] static void quickExit(int status);

    static Startd *theStartd;
    static const char *const DefaultPath;
    // The calling thread's configuration error number (-1 until one is set).
    static void cfgErrno(int e);
    static int cfgErrno();

    Semaphore countLock;
    StarterTable starterTable;
    // The starter program, a copy: a re-read of the configuration replaces it while starts go on.
    string starterProgram() const;
    string unixDgramPath;
    string unixStreamPath;
    // Set by a re-read, read by the update timer.
    std::atomic<int> pollsPerUpdate{24};
    std::atomic<int> pollCount{0};
    int reconfigAdapters = 0;
    int dynamicAdapters = 0;
    ContextTimer contextTimer;
    AcctTimer acctTimer;
    LimitTimer limitTimer;
    TerminatedJobTimer terminatedJobTimer;
    float machineFactor = 1.0f;
    string terminatedDir;
    string switchTableErrorAction;
    Semaphore shutdownLock;
    // Set once, under shutdownLock; never cleared.
    std::atomic<int> shuttingDown{0};
    // The master is gone: the shutdown lets the vacated steps' reports reach their job queue
    // daemons before the process ends, as nobody will start the node again to send them.
    std::atomic<bool> orphaned{false};
    int jobCounts[6] = {};
    int ioErrorHandled = 0;
    int switchTableErrorHandled = 0;
    Semaphore badAdaptersLock;
    // -C: the core-dump directory.
    string coreDumpDir;
    // -d: the node starts drained, applied once the daemon serves.
    bool drainAtStart = false;
    // The prestarted-starter count after its bounds; set by a re-read, read by the prestarter thread.
    std::atomic<int> prestartedStarters{1};

    // The gang executor, made at the start when the cluster's scheduler is gang (its reference).
    std::atomic<Gee *> gangExecutor{nullptr};

    // Status files the start-up scan found; their steps are taken up before the listeners start.
    std::vector<string> rebuildAtStart;

private:
    // kind names the setting ("job_prolog"), what the program ("prolog"); aborting ends the line
    // of a first start's failure.
    void checkProgram(const char *kind, const char *what, const string &path, const char *aborting);
    // Sets the refusal's reason in the machine record (empty: none).
    void noteRefusal(const string &why);
    // The scheduler and preemption types of the first read stay in force; a re-read that names
    // others is told and noted for the next start.
    StartedSchedulerTypes types_;
    std::atomic<bool> refusedCm_{false};
    std::atomic<bool> askingCm_{false};
    StartdMachine *machine_ = nullptr;
    string programPath_;
    string programName_;
    int streamPort_ = 9611;
    int dgramPort_ = 9615;

private:
    mutable std::mutex starterPathLock_;
    string starterPath_;
};

#endif
