// The status file of a step on the execute node, "job_status.<step id>": what the execute-node
// daemon and the step's starter need to take the step up again after either restarts. It holds
// the step id (so the job id, job number and step number) and the owner, and entries by number:
// single values that a save replaces, and the entries 102, 103 and 104, to which each save adds
// one value, kept in the order saved.
#ifndef ZV_STEPFILE_STATUSFILE_H
#define ZV_STEPFILE_STATUSFILE_H

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stepfile/StepFile.h"
#include "text/zvstring.h"
#include "util/SimpleVector.h"

class Element;
class RouteFilter;

class StatusFile : public StepFile {
public:
    enum status_data {
        OWNER_UID = 0,
        STATUS_RECORD = 1,  // the Status of this machine (Status::saveStatus, restoreStatus)
        STEP_RUSAGE = 2,
        STARTER_RUSAGE = 3,
        STARTER_PID = 6,
        TS_ACCT_ON = 7,
        EPILOG_PENDING = 8,
        UE_EPILOG_PENDING = 9,
        SWITCH_TABLE_ON = 10,
        INITIATOR_COUNT = 13,
        TASK_CPU_HARD = 14,  // 64-bit
        TASK_CPU_SOFT = 15,  // 64-bit
        DISPATCH_TIME = 18,
        CKPT_STATE = 19,
        CKPT_TIME = 20,
        CKPT_END_CODE = 21,
        CKPT_END_VALUE = 22,
        PRIMARY_NODE = 23,
        JOB_KEY = 24,
        RSET_ON = 25,
        TASK_GROUP = 26,  // the process group of the step's running main task
        TASK_EXIT = 27,   // the main task's wait status, learnt by the node when its starter died first
        SOFT_LIMITS_FIRED = 28,  // bits of the soft limits acted on: 1 task CPU, 2 wall clock, 4 its order
        RECOVERY_MESSAGE = 101,
        USER_VARS = 102,       // ordered, one string per save
        PROLOG_ENV = 103,      // ordered, one string per save
        ADAPTER_WINDOW = 104,  // ordered, one window per save
        STEP_CLASS = 105,
        RSET_LIST = 106,
        SLAVE_TASK_GROUPS = 107,  // the process groups of a parallel step's other tasks, blank-separated
        STEP_CONTAINER = 108,     // the step's container: its mechanism, a blank, its directory
        WALL_CLOCK_HARD = 120,    // 64-bit seconds, -1 none: the limits this node times
        WALL_CLOCK_SOFT = 121,    // 64-bit
        STOPPED_SECONDS = 122,    // 64-bit: seconds the step was stopped, its stops that ended
        STOPPED_SINCE = 123,      // 64-bit: the time the step's present stop began, 0 running
    };
    // What a value of an entry is.
    enum Kind {
        KIND_NONE = 0,
        KIND_INT = 1,
        KIND_INT64 = 2,
        KIND_TEXT = 3,
        KIND_TEXTS = 4,
        KIND_WINDOWS = 5,
        KIND_ELEMENT = 6
    };
    // Answers of save and restore (create answers 0 made, 1 there already, 2 failed).
    enum Result { OK = 0, BAD_ENTRY = 1, IO_ERROR = 2, BAD_FILE = 3, NO_ENTRY = 4 };

    // A switch adapter window of the step: the window, then the key of its adapter.
    struct _adapter_window {
        int window = 0;
        int key = 0;
        bool operator==(const _adapter_window &o) const { return window == o.window && key == o.key; }
    };

    static const char *const PREFIX;  // "job_status"

    // The file of that step in that directory.
    StatusFile(const string &stepId, const string &directory);
    // The file at that path; its name gives the step id.
    explicit StatusFile(const string &path);

    // The step id and its parts: "host.12.0" is job "host.12", job number 12, step number 0.
    const string &stepId() const { return stepId_; }
    const string &jobId() const { return jobId_; }
    int jobNumber() const { return jobNumber_; }
    int stepNumber() const { return stepNumber_; }
    // The job's owner: set before create to be recorded; read from the file otherwise (empty
    // when the file cannot be read).
    void owner(const string &name) { owner_ = name; }
    const string &owner();

    // 0 made, 1 there already, 2 failed. Made under a hold of this thread, the file holds the
    // hold's saves so far; they are dropped otherwise.
    int create();

    static Kind kindOf(int entry);

    int save(int entry, int value);
    int save(int entry, long long value);
    int save(int entry, const string &value);
    int save(int entry, const _adapter_window &value);
    // An element in its stream form (a Status, a Rusage); filter keeps parts of it out.
    int save(int entry, Element *value, RouteFilter *filter = nullptr);

    int restore(int entry, int &value);
    int restore(int entry, long long &value);
    int restore(int entry, string &value);
    // Every value of an ordered entry, appended in the order saved.
    int restore(int entry, SimpleVector<string> &values);
    int restore(int entry, SimpleVector<_adapter_window> &values);
    // Decodes into value, which must be of the saved kind.
    int restore(int entry, Element *value);

    // A run of saves written as one replacement of the file: while a thread holds the file, its
    // saves are checked and kept (and its restores see them); release writes them together and
    // answers as a save does. For saves that nobody is told of before all of them are durable.
    // Other threads' saves go to the file at once. Holds nest; the outermost release writes.
    class Hold {
    public:
        explicit Hold(StatusFile *f);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        int release();

    private:
        StatusFile *file_;
    };

private:
    struct Value {
        int kind = KIND_NONE;
        long long number = 0;
        std::string text;
        std::vector<std::string> texts;
        std::vector<_adapter_window> windows;
    };
    typedef std::map<int, Value> Entries;

    void splitStepId();
    int check(int entry, int kind, const char *what) const;
    struct Pending {
        int entry;
        Value value;
        bool append;
    };
    int store(int entry, const Value &v, bool append);
    int write(const std::vector<Pending> &saves);
    static void apply(Entries &entries, const Pending &p);
    void hold();
    int release();
    void applyHeld(Entries &entries);
    int load(int entry, int kind, Value &out);
    int readEntries(Entries &out, string *owner);
    std::string bodyOf(const Entries &e, const std::string &owner) const;
    bool parse(const std::string &body, Entries &out, std::string &owner, std::string &stepId) const;

    string stepId_;
    string jobId_;
    int jobNumber_ = -1;
    int stepNumber_ = -1;
    string owner_;
    bool ownerRead_ = false;
    std::mutex holdLock_;  // guards the hold's three fields
    std::thread::id holder_;
    int holds_ = 0;
    std::vector<Pending> held_;
};

#endif
