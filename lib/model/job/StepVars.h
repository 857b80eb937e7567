// The variables of a step from its job command file: files, class, account, limits, restart and
// notification settings, wall-clock limits.
#ifndef ZV_MODEL_STEPVARS_H
#define ZV_MODEL_STEPVARS_H

#include "model/core/Context.h"
#include "model/core/ContextList.h"
#include "model/core/LazyList.h"
#include "model/core/LazyText.h"
#include "model/core/LazyVector.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class ZvLimit;

ZV_LAZY_LIST_EXTERN(ZvLimit)

class StepVars : public Context {
public:
    StepVars();
    ~StepVars() override;

    int sub_type() const override { return ZV_STEPVARS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created StepVars.
    static StepVars *(*_allocFcn)();
    static void registerAlloc(StepVars *(*fn)()) { _allocFcn = fn; }
    static StepVars *allocate();

    enum Flags { RESTART = 0x1, RESTART_FROM_CKPT = 0x2, RESTART_ON_SAME_NODES = 0x4 };
    enum Checkpoint {
        USER_INITIATED = 0,
        SYSTEM_INITIATED = 1,
        CHECKPOINT_NO = 2,
        CHECKPOINT_YES = 3,
        CHECKPOINT_REF = 4,
        CHECKPOINT_INTERVAL = 5
    };
    enum Hold { NO_HOLD = 0, USER_HOLD = 1, SYSTEM_HOLD = 2, USERSYS_HOLD = 3, REF_HOLD = 4 };
    enum Notify {
        NOTIFY_ALWAYS = 0,
        NOTIFY_ERROR = 1,
        NOTIFY_START = 2,
        NOTIFY_NEVER = 3,
        NOTIFY_COMPLETE = 4,
        NOTIFY_REF = 5
    };
    // Wall-clock values at or above this are unlimited.
    static constexpr long long UNLIMITED = 0x7fffffff;

    bool restart() const { return (sv_flags & RESTART) != 0; }
    bool restart_from_ckpt() const { return (sv_flags & RESTART_FROM_CKPT) != 0; }
    bool restart_on_same_nodes() const { return (sv_flags & RESTART_ON_SAME_NODES) != 0; }
    // The limit of that resource code, made (with -1 values) when the step has none yet.
    ZvLimit *limit(int resource);
    // Adds seconds to both wall-clock limits that are set; the result saturates at UNLIMITED.
    void adjustWallClock(long long inc_sec);
    // The account, or "none" when there is none.
    string accountOrNone() const { return account.empty() ? string("none") : account; }

    LazyText account;
    int blocking;
    int blocking_factor;
    LazyText ckpt_dir;
    LazyText ckpt_execute_dir;
    int ckpt_exec_dir_src;
    LazyText ckpt_file;
    int checkpoint;
    string class_name;
    LazyText comment;
    long long disk;
    LazyVector<string> env;
    unsigned int sv_flags;
    string zv_group;
    int hold;
    int hold_until;
    long long image_size;
    string iwd;
    string in;
    string out;
    string err;
    int large_page;
    LazyList<ZvLimit> limits;
    int machine_order;
    int notification;
    string notify_user;
    int startdate;
    int requested_tasks;
    unsigned int saved_flags;
    string shell;
    int task_distribution;
    int userPriority;
    long long wallClockLimit;
    long long wallClockSoftLimit;
    long long originalWallClockLimit;
    long long originalWallClockSoftLimit;
    string executable;
    LazyText arguments;
    string requirements;
    LazyText preferences;
    int own_dir;
    LazyText dir_path;
    // Values of the job command file kept as given; -1 (or empty) when the file gave none.
    LazyText parallel_path;
    int number;
    LazyText env_copy;  // "all", "master" or empty
    int min_processors;
    int max_processors;
    int tasks_per_node;
};

#endif
