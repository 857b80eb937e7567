/*
 * Keeps the state of a step on a machine and writes it to the linked status file as it changes.
 * The setters for state, start time and messages, and update for a whole report, first change the
 * fields in memory and then call saveStatus once. Without a linked file the same calls work in
 * memory alone. The usage records and the machine are held by reference and given up in the
 * destructor.
 */
#include "model/job/Status.h"

#include "model/core/ContextAttrAccess.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Rusage.h"
#include "model/machine/ZvMachine.h"
#include "stepfile/StatusFile.h"

Status *(*Status::_allocFcn)() = nullptr;

Status *Status::allocate() { return _allocFcn ? _allocFcn() : new Status(); }

Status::Status()
    : state_code(0),
      old_state(0),
      messages(0, 5),
      msg_level_code(0),
      start_time(0),
      end_time(0),
      exitStatus(0),
      starter_pid(0),
      task_rusage(nullptr),
      starter_rusage(nullptr),
      update_mark(0),
      dispatch_time(0),
      dispatchUsage(nullptr),
      suspended_state(0),
      purge_not_confirmed(0) {}

// The setter called with null drops the machine reference. The status file is not owned, so it is
// left alone.
Status::~Status() {
    if (task_rusage) task_rusage->rel_ref(nullptr);
    if (starter_rusage) starter_rusage->rel_ref(nullptr);
    if (dispatchUsage) dispatchUsage->rel_ref(nullptr);
    machine(nullptr);
}

namespace {
// ZV_STATUS_STATE is the current code and ZV_STATUS_CODE the previous one. suspended_state and
// purge_not_confirmed have no row, so they are not reached through this table.
const ContextAttr kStatusAttrs[] = {
    ZV_ATTR(ZV_STATUS_MACHINE, &Status::machine_name),
    ZV_ATTR(ZV_STATUS_STATE, &Status::state_code),
    ZV_ATTR(ZV_STATUS_CODE, &Status::old_state),
    ZV_ATTR(ZV_STATUS_MESSAGE, &Status::messages),
    ZV_ATTR(ZV_STATUS_MSG_LEVEL, &Status::msg_level_code),
    ZV_ATTR(ZV_STATUS_START_TIME, &Status::start_time),
    ZV_ATTR(ZV_STATUS_END_TIME, &Status::end_time),
    ZV_ATTR(ZV_STATUS_EXIT_STATUS, &Status::exitStatus),
    ZV_ATTR(ZV_STATUS_STARTER_PID, &Status::starter_pid),
    ZV_ATTR(ZV_STATUS_RUSAGE, &Status::task_rusage),
    ZV_ATTR(ZV_STATUS_STARTER_RUSAGE, &Status::starter_rusage),
    ZV_ATTR(ZV_STATUS_FLAGS, &Status::update_mark),
    ZV_ATTR(ZV_STATUS_DISPATCH_TIME, &Status::dispatch_time),
    ZV_ATTR(ZV_STATUS_DISPATCH_USAGE, &Status::dispatchUsage),
};
}  // namespace

const ContextAttrTable Status::attr_table = {kStatusAttrs, sizeof(kStatusAttrs) / sizeof(kStatusAttrs[0]),
                                             nullptr};

// Setting the same code again keeps old_state: after READY, RUNNING, RUNNING it is still READY.
int Status::state(int code) {
    if (code != state_code) old_state = state_code;
    state_code = code;
    return saveStatus();
}

int Status::startTime(int t) {
    start_time = t;
    return saveStatus();
}

namespace {
// The usage goes to its own file.
class WithoutUsage : public RouteFilter {
public:
    // Refuses only dispatch usage elements; a null element is let through.
    int enableRoute(Element *e) override { return !e || e->sub_type() != ZV_DISPATCHUSAGE_TYPE; }
};
}  // namespace

int Status::saveStatus() {
    // Having no file counts as success, so the setters can be used on an unlinked status.
    if (!status_file) return 0;
    WithoutUsage filter;
    return status_file->save(StatusFile::STATUS_RECORD, this, &filter);
}

int Status::restoreStatus() {
    // Unlike a save, a restore without a file is an error, because no field has been filled.
    if (!status_file) return StatusFile::IO_ERROR;
    return status_file->restore(StatusFile::STATUS_RECORD, this);
}

// IDLE, 0, falls outside both ranges and so counts as terminated, as do the codes with no name.
bool Status::isTerminated(int code) { return !((code >= 1 && code <= 5) || (code >= 18 && code <= 20)); }

// The codes 6, 7, 9 and 17 have no enumerator and give "UNKNOWN".
const char *Status::stateName(int code) {
    switch (code) {
        case IDLE:
            return "IDLE";
        case PENDING:
            return "PENDING";
        case READY:
            return "READY";
        case SOME_RUNNING:
            return "SOME_RUNNING";
        case RUNNING:
            return "RUNNING";
        case SUSPENDED:
            return "SUSPENDED";
        case REMOVE_QUEUED:
            return "REMOVE_QUEUED";
        case VACATE_QUEUED:
            return "VACATE_QUEUED";
        case COMPLETED:
            return "COMPLETED";
        case REJECTED:
            return "REJECTED";
        case REMOVED:
            return "REMOVED";
        case MACHINE_FAILED:
            return "MACHINE_FAILED";
        case VACATED:
            return "VACATED";
        case TERMINATED:
            return "TERMINATED";
        case PREEMPTED:
            return "PREEMPTED";
        case ACTIVE_19:
            return "ACTIVE_19";
        case ACTIVE_20:
            return "ACTIVE_20";
        default:
            return "UNKNOWN";
    }
}

// Texts pile up while the level only rises: an MSG_INFO after an MSG_ERROR leaves it at MSG_ERROR.
// The result of the save is not passed on.
void Status::setMessage(const string &text, int level) {
    messages.insert(text);
    if (level > msg_level_code) msg_level_code = level;
    saveStatus();
}

// The level must go back with the texts, since setMessage never lowers it.
void Status::clearMessages() {
    messages.clear();
    msg_level_code = MSG_NONE;
    saveStatus();
}

// The machine name, the machine reference and the dispatch usage are not taken from the report.
void Status::update(const Status &r) {
    // One save once every field is in: the state saved alone would keep a final state with the
    // exit status and messages of before in a file that outlives this daemon.
    if (r.state_code != state_code) old_state = state_code;
    // Must follow the test above, which still needs the previous code.
    state_code = r.state_code;
    // A time of zero in the report means no value to copy, so a known time is kept. The same holds
    // for the end and dispatch times, while the exit status and starter pid are copied even when
    // zero.
    if (r.start_time > 0) start_time = r.start_time;
    if (r.end_time > 0) end_time = r.end_time;
    exitStatus = r.exitStatus;
    starter_pid = r.starter_pid;
    messages = r.messages;
    msg_level_code = r.msg_level_code;
    update_mark = r.update_mark;
    if (r.dispatch_time > 0) dispatch_time = r.dispatch_time;
    // A report without usage leaves the present record in place. Otherwise the record is created
    // if missing and reset before the sum, so that the reported figures replace the old ones
    // instead of adding to them.
    if (r.task_rusage) {
        if (!task_rusage) zvattr::hold(task_rusage, Rusage::allocate());
        task_rusage->reset();
        task_rusage->accumulate(*r.task_rusage);
    }
    // The starter's usage is replaced in the same way, independently of the task's.
    if (r.starter_rusage) {
        if (!starter_rusage) zvattr::hold(starter_rusage, Rusage::allocate());
        starter_rusage->reset();
        starter_rusage->accumulate(*r.starter_rusage);
    }
    saveStatus();
}

// A status is found by its machine name; a null or non-string key never matches.
bool Status::matches(Element *k) {
    string s;
    return k && k->type() == ZV_STRING_TYPE && k->to_string(s) == machine_name;
}

// The new reference is taken before the old one is dropped, and null just clears the link.
// machine_name is not updated from the machine.
void Status::machine(ZvMachine *m) {
    if (m == machine_) return;
    if (m) m->get_ref(nullptr);
    if (machine_) machine_->rel_ref(nullptr);
    machine_ = m;
}
