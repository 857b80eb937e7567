// The state of a step on one machine: an entry of the machine list of its step.
#ifndef ZV_MODEL_STATUS_H
#define ZV_MODEL_STATUS_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class DispatchUsage;
class Rusage;
class ZvMachine;
class StatusFile;

class Status : public Context {
public:
    Status();
    ~Status() override;

    int sub_type() const override { return ZV_STATUS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created Status.
    static Status *(*_allocFcn)();
    static void registerAlloc(Status *(*fn)()) { _allocFcn = fn; }
    static Status *allocate();

    // In lists the object is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    enum Code {
        IDLE = 0,
        PENDING = 1,
        READY = 2,
        SOME_RUNNING = 3,
        RUNNING = 4,
        SUSPENDED = 5,
        REMOVE_QUEUED = 8,
        VACATE_QUEUED = 10,
        COMPLETED = 11,
        REJECTED = 12,
        REMOVED = 13,
        MACHINE_FAILED = 14,
        VACATED = 15,
        TERMINATED = 16,
        PREEMPTED = 18,
        ACTIVE_19 = 19,
        ACTIVE_20 = 20
    };
    enum Level { MSG_NONE = 0, MSG_INFO = 1, MSG_ERROR = 2 };

    // Moves to a new code, keeping the previous one; a status linked to a status file is saved
    // there. 0, or the file's answer when the save failed (the code is changed all the same).
    int state(int code);
    // The start time, saved like a code.
    int startTime(int t);
    // The status file of the step on this machine (not owned): the record is saved there at every
    // change, so that a restarted daemon or starter reads it back with restoreStatus.
    StatusFile *statusFile() const { return status_file; }
    void statusFile(StatusFile *f) { status_file = f; }
    // 0 on success, else the status file's answer (without a file: 0 for the save, 2 for the
    // restore). The dispatch usage has its own file and is neither saved nor restored here.
    int saveStatus();
    int restoreStatus();
    // Only an active step can be preempted or resumed.
    bool isPreemptable() const { return !isTerminated(); }
    // Codes 1-5 and 18-20 are active; every other code is terminated.
    bool isTerminated() const { return isTerminated(state_code); }
    static bool isTerminated(int code);
    const char *stateName() const { return stateName(state_code); }
    static const char *stateName(int code);
    void setMessage(const string &text, int level);
    void clearMessages();
    // Copies a received report into this status.
    void update(const Status &report);
    Element *key() override { return Element::allocate_string(machine_name); }
    bool matches(Element *k) override;

    // The machine record, held by reference; null in a status known by its name alone.
    ZvMachine *machine() const { return machine_; }
    void machine(ZvMachine *m);

    string machine_name;
    int state_code;
    int old_state;
    Vector<string> messages;
    int msg_level_code;
    int start_time;
    int end_time;
    int exitStatus;
    int starter_pid;
    Rusage *task_rusage;
    Rusage *starter_rusage;
    int update_mark;
    int dispatch_time;
    DispatchUsage *dispatchUsage;
    int suspended_state;
    int purge_not_confirmed;

private:
    ZvMachine *machine_ = nullptr;
    StatusFile *status_file = nullptr;
};

#endif
