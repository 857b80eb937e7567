// A step in the daemon's registry: the library's step with what the daemon keeps beside it: the
// machines the step was sent to (by index), the status last filed for each, the orders queued per
// machine, the orders in flight, the reject count, the step's lock and its reference count.
#ifndef ZV_SCHEDD_SCHEDDSTEP_H
#define ZV_SCHEDD_SCHEDDSTEP_H

#include <atomic>
#include <mutex>
#include <vector>

#include "text/zvstring.h"

class GetDceProcess;
class Job;
class OutboundStepTransAction;
class ScheddJob;
class Status;
class Step;
class ZvMachine;

// The step's lock. A thread that must wait for it gives up the process's run lock meanwhile, as
// every wait of the library does, so that the holder can go on.
class StepLock {
public:
    void lock();
    bool tryLock() { return m_.try_lock(); }
    void unlock() { m_.unlock(); }

private:
    std::mutex m_;
};

class ScheddStep {
public:
    // Takes a reference on the step and on its job's record.
    ScheddStep(Step *step, ScheddJob *job);
    ScheddStep(const ScheddStep &) = delete;
    ScheddStep &operator=(const ScheddStep &) = delete;

    Step *step() const { return step_; }
    ScheddJob *jobRecord() const { return job_; }
    Job *job() const;
    const string &id() const { return id_; }
    bool interactive() const;
    // Records who cancelled the step in its message text: the catalog line with the time for an
    // interactive job's session, the bare name otherwise. Under the step lock; false for no name.
    bool noteCanceller(const string &user);

    int get_stepRef(const char *label);
    // Deletes the record at 0; answers the count left.
    int rel_stepRef(const char *label);
    int display_ref() const { return refs_.load(); }

    // Held by everything that reads or changes the step's state.
    StepLock &stepLock() { return lock_; }

    // The machines of the step's machine list, by index, and their statuses; built anew for each
    // start order and at recovery.
    void createMachineList();
    int machineCount() const {
        const Placement *p = placed();
        return p ? static_cast<int>(p->machines.size()) : 0;
    }
    ZvMachine *machineAt(int i) const;
    Status *statusAt(int i) const;
    void statusAt(int i, Status *s);
    // The index of the machine in the array; -1 when it is not one of the step's.
    int indexOf(const ZvMachine *m) const;
    string machineName(int i) const;
    // The index of the machine of the step's master task (the first machine when the step names
    // none); -1 when the step has no machines.
    int getPrimaryMachine() const;
    // Moves machine i to status code (the stored code follows); the step joins that machine's
    // queue of dispatched steps on a status of work there and leaves it when idle, completed or
    // removed there.
    void requeueStep(int i, int code);
    // Off the queue of every machine of the step (it leaves the registry or is dispatched anew).
    void leaveMachineQueues();
    int statusCode(int i) const;
    // Which machines of this dispatch reported work running (under the step lock). Known only for
    // a dispatch this daemon started: a recovered step answers -1 as if every machine ran.
    void trackRuns();
    void markRan(int i);
    // Whether this daemon's dispatch is known to have run on none of its machines.
    bool ranNowhere() const;
    // Machine i ended its part (rejected, removed, vacated, failed) while the step still needed
    // it: before the master task's end reached this daemon.
    void markLost(int i);
    // The first machine that lost its part before any of its tasks ran, or -1. A machine whose
    // starter stood ready and was never asked, and ended with the step, is not one.
    int firstLostMachine() const;

    // Bits per machine index: a start order (0x10) or a verify order (0x04) is queued there.
    enum : unsigned { START_QUEUED = 0x10, VERIFY_QUEUED = 0x04 };
    void setOrderBit(int i, unsigned bit);
    void clearOrderBit(int i, unsigned bit);
    unsigned orderBits(int i);

    // The orders queued for the step, each with a transaction reference while listed.
    void enqueued(OutboundStepTransAction *t);
    void dequeued(OutboundStepTransAction *t);
    int activeCount();
    // Cancels every order in flight: each runs its hook on this thread, which holds the step lock.
    void purgeTransActions();
    // Takes the step's orders of that transaction number aimed at machine i off their queues,
    // without their cancellation hooks: the caller files the machine's end itself.
    void dropOrdersAt(int i, int number);
    // Whether this thread is purging the step's orders now (its hooks may act under the lock held).
    bool purgingHere() const;

    // The step's credential proxy, started for a credential that asks for one when the step's
    // credentials are sent: 1 when one runs (a running one is kept), -1 when none could be
    // started. Under the step lock, which the caller does not hold. The proxy is stopped with
    // SIGTERM once the step is idle, completed or removed on one of its machines, or the record
    // goes.
    int startProxy();
    // Replaces the proxy (null clears it); the record holds one reference on the one it keeps.
    void proxy(GetDceProcess *p);
    // The proxy with a reference for the caller, or null.
    GetDceProcess *proxy();

    // Flag word: 0x2 purge in progress, 0x8 removed while not running (no mail then), 0x100 the
    // removal's Remove Pending is stored already (by its order, before the removal starts).
    enum : unsigned { PURGING = 0x2, REMOVING = 0x8, REMOVAL_STORED = 0x100 };
    unsigned flags = 0;
    int rejectCount = 0;
    int rejectMachine = -1;
    int usageUpdateCount = 0;
    // The central manager need not be told of the step's end: it declared the step not runnable,
    // or it holds a job of its own under these step ids (a duplicate from another cluster). The
    // mark goes into the step's stored record with the step's next store.
    bool cmNeedNotBeTold = false;
    void markCmNeedNotBeTold();

private:
    ~ScheddStep();
    void placeOnMachine(int i, int code);
    void stopProxy(const char *who);
    Step *step_;
    ScheddJob *job_;
    string id_;
    std::atomic<int> refs_{0};
    StepLock lock_;
    // The machines the step was placed on, with their statuses and order bits (under orders_m_):
    // made at the first placement, which a waiting step never had.
    struct Placement {
        std::vector<ZvMachine *> machines;
        std::vector<Status *> statuses;
        std::vector<unsigned> order_bits;
    };
    const Placement *placed() const { return placement_.load(std::memory_order_acquire); }
    Placement &placement();
    std::atomic<Placement *> placement_{nullptr};
    std::mutex orders_m_;
    std::vector<OutboundStepTransAction *> active_;
    std::mutex proxy_m_;
    GetDceProcess *proxy_ = nullptr;
    bool runs_tracked_ = false;
    std::vector<char> ran_;
    std::vector<char> lost_;
};

#endif
