// zvpurgeschedd's process: the steps a failed job queue daemon scheduled, purged on the nodes that
// still run them, reported removed to the central manager and mailed to their owners.
//
// The registry: two trees (steps and jobs by id) under one reader-writer lock. Each tree holds one
// reference on its element, each lookup hands out one more, a step holds one on its job's holder
// and every machine's purge list one on each step in it.
#ifndef ZV_PURGE_PURGESCHEDD_H
#define ZV_PURGE_PURGESCHEDD_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "fwork/ZvNetProcess.h"
#include "model/job/JobStep.h"
#include "model/machine/ZvMachine.h"
#include "text/zvstring.h"

class Job;
class Printer;
class Status;
class PurgeJob;

// Waits for n releases by others (a query pair, a step's file removals, every step's report).
class PurgeCountdown {
public:
    explicit PurgeCountdown(int n) : left_(n) {}
    void release();
    void wait();
    // The same, at most seconds long; false when the count had not run out by then.
    bool waitFor(int seconds);

private:
    std::mutex m_;
    std::condition_variable cv_;
    int left_;
};

class PurgeStep : public JobStep {
public:
    PurgeStep();
    ~PurgeStep() override;

    // The per-machine state of the step (the machine's Status), as the purge moves it.
    int enqueueStep(Status *st, int code);
    void dequeueStep(Status *st);
    int requeueStep(Status *st, int code);

    PurgeJob *jobHolder = nullptr;
    int reconstructed = 0;
};

class PurgeMachine : public ZvMachine {
public:
    PurgeMachine() {}
    // The steps being purged on the machine, each held by a reference.
    void enqueueStep(PurgeStep *s);
    void dequeueStep(PurgeStep *s);
    // The target host's running step ids of this machine's run classes, without the host part.
    void getTargetStepIds(const string &host, std::vector<string> &ids);

private:
    std::mutex purge_lock_;
    std::vector<PurgeStep *> purging_;
};

class PurgeJob {
public:
    explicit PurgeJob(Job *job);
    ~PurgeJob();
    int get_ref(const char *name);
    int rel_ref(const char *name);
    int display_ref();

    Job *job;
    int stepCount;
    int removedCount = 0;

private:
    std::mutex ref_lock_;
    int refs_ = 0;
};

class PurgeSchedd : public ZvNetProcess {
public:
    PurgeSchedd();
    ~PurgeSchedd() override;

    int initialize(int argc, char **argv) override;
    int config() override;
    int startThreads() override;
    void usage() override;
    const char *myName() override { return "zvpurgeschedd"; }
    const char *myDCEName() override { return "Zelva_schedd_DCE"; }
    const char *netprocessService() override { return "ScheddService"; }
    // The program ends here: nothing outlives the purge.
    [[noreturn]] void shutdownNow(int status);

    // Registry.
    PurgeStep *findStep(const string &id, const char *name = "findStep");
    std::vector<PurgeStep *> allSteps(const char *name);
    PurgeJob *findJob(const string &id);
    void insertJob(Job *job);
    void insertStep(PurgeStep *step);
    void deleteJob(Job *job);
    void enqueueStep(PurgeStep *step);
    void requeueStep(PurgeStep *step, int state);

    // The purge.
    void purgeJobs();
    void reconstructJobs(std::vector<ZvMachine *> &machines, std::vector<Job *> &jobs);
    void queueStepPurge(PurgeStep *step);
    void removeStep(PurgeStep *step);
    void handleRemovePending(PurgeStep *step, Status *st);
    void jobStatusCommand(Status *st, PurgeStep *step);
    void forceRemove(PurgeStep *step, const string &machine);
    void forceAllSteps();
    void notifyUser(PurgeStep *step, int mailId, int state);
    void sendMail(PurgeStep *step, int mailId, int state);

    // A JobStatus report written to the central manager: the report may be printed once all are.
    void stepReported();

    const string &targetHost() const { return target_; }
    void targetHost(const string &host) { target_ = host; }
    int listenPort() const { return port_; }
    // Seconds the nodes have to confirm (PURGESCHEDD_TIMEOUT).
    int timeoutSeconds() const { return timeout_; }

    static PurgeSchedd *thePurgeSchedd;
    static Step *createPurgeStep();
    static ZvMachine *allocateMachine();

private:
    PurgeStep *doFindStep(const string &id);
    PurgeJob *doFindJob(const string &id);
    void timeoutBody();
    // Work for the bounded set of forced-removal workers.
    void runForced(std::function<void()> work);
    void forcedWorker();

    Printer *out_ = nullptr;
    Printer *err_ = nullptr;
    std::map<std::string, PurgeStep *> steps_;
    std::map<std::string, PurgeJob *> jobs_;
    std::shared_mutex treeLock_;
    string target_;
    int port_ = -1;
    int timeout_ = 600;
    PurgeCountdown *stepsBarrier_ = nullptr;

    std::mutex forcedLock_;
    std::condition_variable forcedCv_;
    std::deque<std::function<void()>> forced_;
    int forcedWorkers_ = 0;
    int forcedIdle_ = 0;
};

#endif
