/*
 * Holds a step's job command file settings, ties each to an attribute code, and gives access to
 * its resource limits and wall-clock times. The constructor sets the values that mean "not given",
 * and the later code relies on them: a negative wall-clock limit is left alone when time is added.
 * Resource limits are made on demand, so the list holds entries only for codes that were asked for
 * or arrived with the list itself.
 */
#include "model/job/StepVars.h"

#include "model/core/ContextAttrAccess.h"
#include "model/job/ZvLimit.h"

ZV_LAZY_LIST_MAKE(ZvLimit)

StepVars *(*StepVars::_allocFcn)() = nullptr;

StepVars *StepVars::allocate() { return _allocFcn ? _allocFcn() : new StepVars(); }

// Where 0 could be a real value, -1 marks a setting as not given. A wall-clock limit that started
// at 0 would become a real limit of 600 after adjustWallClock(600), while -1 stays -1. The
// checkpoint value 2 is CHECKPOINT_NO; the zeros for hold and notification are NO_HOLD and
// NOTIFY_ALWAYS.
StepVars::StepVars()
    : blocking(0),
      blocking_factor(0),
      ckpt_exec_dir_src(0),
      checkpoint(2),
      disk(0),
      sv_flags(0),
      hold(0),
      hold_until(0),
      image_size(0),
      large_page(0),
      machine_order(0),
      notification(0),
      startdate(0),
      requested_tasks(0),
      saved_flags(0),
      task_distribution(0),
      userPriority(0),
      wallClockLimit(-1),
      wallClockSoftLimit(-1),
      originalWallClockLimit(-1),
      originalWallClockSoftLimit(-1),
      own_dir(0),
      number(0),
      min_processors(-1),
      max_processors(-1),
      tasks_per_node(-1) {}

StepVars::~StepVars() {}

namespace {
// Each row pairs an attribute code with the member that stores it, and attrTable() hands the table
// to Context. A new member needs a row here to be reachable by code; limits uses the list form
// because it holds objects, not plain values.
const ContextAttr kStepVarsAttrs[] = {
    ZV_ATTR(ZV_SV_ACCOUNT, &StepVars::account),
    ZV_ATTR(ZV_SV_BLOCKING, &StepVars::blocking),
    ZV_ATTR(ZV_SV_BLOCKING_FACTOR, &StepVars::blocking_factor),
    ZV_ATTR(ZV_SV_CKPT_DIR, &StepVars::ckpt_dir),
    ZV_ATTR(ZV_SV_CKPT_EXEC_DIR, &StepVars::ckpt_execute_dir),
    ZV_ATTR(ZV_SV_CKPT_EXEC_SRC, &StepVars::ckpt_exec_dir_src),
    ZV_ATTR(ZV_SV_CKPT_FILE, &StepVars::ckpt_file),
    ZV_ATTR(ZV_SV_CHECKPOINT, &StepVars::checkpoint),
    ZV_ATTR(ZV_SV_CLASS, &StepVars::class_name),
    ZV_ATTR(ZV_SV_COMMENT, &StepVars::comment),
    ZV_ATTR(ZV_SV_DISK, &StepVars::disk),
    ZV_ATTR(ZV_SV_ENVIRONMENT, &StepVars::env),
    ZV_ATTR(ZV_SV_FLAGS, &StepVars::sv_flags),
    ZV_ATTR(ZV_SV_GROUP, &StepVars::zv_group),
    ZV_ATTR(ZV_SV_HOLD, &StepVars::hold),
    ZV_ATTR(ZV_SV_HOLD_UNTIL, &StepVars::hold_until),
    ZV_ATTR(ZV_SV_IMAGE_SIZE, &StepVars::image_size),
    ZV_ATTR(ZV_SV_IWD, &StepVars::iwd),
    ZV_ATTR(ZV_SV_INPUT, &StepVars::in),
    ZV_ATTR(ZV_SV_OUTPUT, &StepVars::out),
    ZV_ATTR(ZV_SV_ERROR, &StepVars::err),
    ZV_ATTR(ZV_SV_LARGE_PAGE, &StepVars::large_page),
    ZV_ATTR_LIST(ZV_SV_LIMITS, &StepVars::limits),
    ZV_ATTR(ZV_SV_MACHINE_ORDER, &StepVars::machine_order),
    ZV_ATTR(ZV_SV_NOTIFY, &StepVars::notification),
    ZV_ATTR(ZV_SV_NOTIFY_USER, &StepVars::notify_user),
    ZV_ATTR(ZV_SV_START_DATE, &StepVars::startdate),
    ZV_ATTR(ZV_SV_REQUESTED_TASKS, &StepVars::requested_tasks),
    ZV_ATTR(ZV_SV_FLAGS_BEFORE_MOVE, &StepVars::saved_flags),
    ZV_ATTR(ZV_SV_SHELL, &StepVars::shell),
    ZV_ATTR(ZV_SV_TASK_DISTRIBUTION, &StepVars::task_distribution),
    ZV_ATTR(ZV_SV_USER_PRIORITY, &StepVars::userPriority),
    ZV_ATTR(ZV_SV_WALL_HARD, &StepVars::wallClockLimit),
    ZV_ATTR(ZV_SV_WALL_SOFT, &StepVars::wallClockSoftLimit),
    ZV_ATTR(ZV_SV_WALL_HARD_ORIG, &StepVars::originalWallClockLimit),
    ZV_ATTR(ZV_SV_WALL_SOFT_ORIG, &StepVars::originalWallClockSoftLimit),
    ZV_ATTR(ZV_SV_EXECUTABLE, &StepVars::executable),
    ZV_ATTR(ZV_SV_ARGUMENTS, &StepVars::arguments),
    ZV_ATTR(ZV_SV_REQUIREMENTS, &StepVars::requirements),
    ZV_ATTR(ZV_SV_PREFERENCES, &StepVars::preferences),
    ZV_ATTR(ZV_SV_OWN_DIR, &StepVars::own_dir),
    ZV_ATTR(ZV_SV_DIR_PATH, &StepVars::dir_path),
    ZV_ATTR(ZV_SV_PARALLEL_PATH, &StepVars::parallel_path),
    ZV_ATTR(ZV_SV_NUMBER, &StepVars::number),
    ZV_ATTR(ZV_SV_ENV_COPY, &StepVars::env_copy),
    ZV_ATTR(ZV_SV_MIN_PROCESSORS, &StepVars::min_processors),
    ZV_ATTR(ZV_SV_MAX_PROCESSORS, &StepVars::max_processors),
    ZV_ATTR(ZV_SV_TASKS_PER_NODE, &StepVars::tasks_per_node),
};
}  // namespace

// The row count is computed from the array, so added rows are picked up without a second edit.
const ContextAttrTable StepVars::attr_table = {kStepVarsAttrs,
                                               sizeof(kStepVarsAttrs) / sizeof(kStepVarsAttrs[0]), nullptr};

// Searches the list in order and returns the first match. A miss changes the step: a new entry is
// appended, so even a caller that only wants to read leaves one behind.
ZvLimit *StepVars::limit(int resource) {
    UiLink<ZvLimit> *cur = nullptr;
    for (ZvLimit *l = limits->first(cur); l; l = limits->next(cur))
        if (l->resource == resource) return l;
    ZvLimit *l = ZvLimit::allocate();
    // The code is set before the entry joins the list, so the next call for the same resource
    // finds it instead of adding a duplicate.
    l->resource = resource;
    l->setLabels();
    limits->append(l);
    return l;
}

namespace {
// Returns a limit moved by inc and kept between 0 and UNLIMITED. 2147483000 plus 1000 passes
// 2147483647 and becomes UNLIMITED; 100 plus -150 gives 0, because -50 would read as a limit that
// is not set. Since v is not negative past the first test, the addition can overflow only upward.
long long widen(long long v, long long inc) {
    if (v < 0) return v;
    long long r;
    if (__builtin_add_overflow(v, inc, &r) || r >= StepVars::UNLIMITED) return StepVars::UNLIMITED;
    return r < 0 ? 0 : r;
}
}  // namespace

// Hard and soft limits move independently, so one may be set without the other. The original
// limits keep their values, and repeated calls add up.
void StepVars::adjustWallClock(long long inc_sec) {
    wallClockLimit = widen(wallClockLimit, inc_sec);
    wallClockSoftLimit = widen(wallClockSoftLimit, inc_sec);
}
