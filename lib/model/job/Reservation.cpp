/*
 * Holds one reservation's record and the operations on it: the attribute table through which its
 * fields are reached by specification, the time arithmetic, edits of the name lists, access and
 * selection tests, and tracing of its lock and reference count. The list edits for users, groups
 * and nodes all go through one helper working on a small operation number. Only
 * incrementReservationUpdateCount takes the write lock itself; the other methods that change
 * fields touch them directly, so locking around those is left to the caller.
 */
#include "model/job/Reservation.h"

#include <string>

#include "log/dprintf.h"
#include "model/core/ContextAttrAccess.h"
#include "model/core/ContextLockGuard.h"
#include "thread/Semaphore.h"
#include "util/zvtext.h"

Reservation *(*Reservation::_allocFcn)() = nullptr;

// With no registered allocator this builds a plain Reservation, so a program with a subclass must
// call registerAlloc before its first allocation.
Reservation *Reservation::allocate() { return _allocFcn ? _allocFcn() : new Reservation(); }

// With all numbers at zero, a new reservation is in state WAITING with mode DEFAULT.
Reservation::Reservation()
    : start_time(0),
      duration(0),
      reserved_nodes(0, 5),
      bound_steps(0, 5),
      mode(0),
      reservation_state_code(0),
      creation_time(0),
      modify_time(0),
      users(0, 5),
      groups(0, 5),
      number_of_nodes(0),
      reserve_by(0),
      rid(0),
      setup_begin_time(0),
      actual_start_time(0),
      actual_end_time(0),
      update_count(0) {}

Reservation::~Reservation() {}

namespace {
// Each row ties a specification to a member. A new field needs its own row here to be reached
// through the table.
const ContextAttr kReservationAttrs[] = {
    ZV_ATTR(ZV_RES_ID, &Reservation::reservation_id),
    ZV_ATTR(ZV_RES_START_TIME, &Reservation::start_time),
    ZV_ATTR(ZV_RES_DURATION, &Reservation::duration),
    ZV_ATTR(ZV_RES_NODES, &Reservation::reserved_nodes),
    ZV_ATTR(ZV_RES_BOUND_STEPS, &Reservation::bound_steps),
    ZV_ATTR(ZV_RES_MODE, &Reservation::mode),
    ZV_ATTR(ZV_RES_STATE, &Reservation::reservation_state_code),
    ZV_ATTR(ZV_RES_OWNER, &Reservation::owner),
    ZV_ATTR(ZV_RES_GROUP, &Reservation::zv_group),
    ZV_ATTR(ZV_RES_CREATION_TIME, &Reservation::creation_time),
    ZV_ATTR(ZV_RES_MODIFIED_BY, &Reservation::modified_by),
    ZV_ATTR(ZV_RES_MODIFY_TIME, &Reservation::modify_time),
    ZV_ATTR(ZV_RES_USERS, &Reservation::users),
    ZV_ATTR(ZV_RES_GROUPS, &Reservation::groups),
    ZV_ATTR(ZV_RES_NUMBER_OF_NODES, &Reservation::number_of_nodes),
    ZV_ATTR(ZV_RES_SCHEDD_HOST, &Reservation::schedd_host),
    ZV_ATTR(ZV_RES_SUBMIT_HOST, &Reservation::submit_host),
    ZV_ATTR(ZV_RES_RESERVE_BY, &Reservation::reserve_by),
    ZV_ATTR(ZV_RES_JOB_STEP, &Reservation::job_step),
    ZV_ATTR(ZV_RES_NUMBER, &Reservation::rid),
    ZV_ATTR(ZV_RES_SETUP_BEGIN, &Reservation::setup_begin_time),
    ZV_ATTR(ZV_RES_ACTUAL_START, &Reservation::actual_start_time),
    ZV_ATTR(ZV_RES_ACTUAL_END, &Reservation::actual_end_time),
    ZV_ATTR(ZV_RES_UPDATE_COUNT, &Reservation::update_count),
};
}  // namespace

// The row count is computed from the array, so adding a row needs no change here.
const ContextAttrTable Reservation::attr_table = {
    kReservationAttrs, sizeof(kReservationAttrs) / sizeof(kReservationAttrs[0]), nullptr};

// The sum is made in 64 bits and then clamped: start 2147483000 plus duration 1000 is 2147484000,
// which comes back as 2147483647 instead of wrapping to a negative time.
int Reservation::endTime() const {
    long long e = static_cast<long long>(start_time) + duration;
    return e > 0x7fffffff ? 0x7fffffff : static_cast<int>(e);
}

// Sets both times together so that the setup time follows the start. A start of 1000 with 300
// seconds of setup gives 700; a start of 100 would give -200 and is stored as 0.
void Reservation::setReservationStartTime(int t, int setup_seconds) {
    start_time = t;
    long long b = static_cast<long long>(t) - setup_seconds;
    setup_begin_time = b < 0 ? 0 : static_cast<int>(b);
}

// The array is indexed by the code itself, so its order must stay that of enum State. The range
// test comes first and turns other codes into "UNKNOWN".
const char *Reservation::reservation_state(int code) {
    static const char *const names[] = {"WAITING", "SETUP", "ACTIVE", "ACTIVE_SHARED", "CANCEL", "COMPLETE"};
    return code >= 0 && code <= 5 ? names[code] : "UNKNOWN";
}

// The results are string literals: the caller must not free them, and they stay valid for the
// whole run.
const char *Reservation::rc_text(int code) {
    switch (code) {
        case 0:
            return "RESERVATION_OK";
        case -1:
            return "RESERVATION_LIMIT_EXCEEDED";
        case -2:
            return "RESERVATION_TOO_CLOSE";
        case -3:
            return "RESERVATION_NO_STORAGE";
        case -4:
            return "RESERVATION_CONFIG_ERR";
        case -5:
            return "RESERVATION_CANT_TRANSMIT";
        case -6:
            return "RESERVATION_GROUP_LIMIT_EXCEEDED";
        case -7:
            return "RESERVATION_USER_LIMIT_EXCEEDED";
        case -8:
            return "RESERVATION_SCHEDD_CANT_CONNECT";
        case -9:
            return "RESERVATION_API_CANT_CONNECT";
        case -10:
            return "RESERVATION_JOB_SUBMIT_FAILED";
        case -11:
            return "RESERVATION_NO_MACHINE";
        case -12:
            return "RESERVATION_WRONG_MACHINE";
        case -13:
            return "RESERVATION_NO_RESOURCE";
        case -14:
            return "RESERVATION_NOT_SUPPORTED";
        case -15:
            return "RESERVATION_NO_JOBSTEP";
        case -16:
            return "RESERVATION_WRONG_JOBSTEP";
        case -17:
            return "RESERVATION_NOT_EXIST";
        case -18:
            return "RESERVATION_REQUEST_DATA_NOT_VALID";
        case -19:
            return "RESERVATION_NO_PERMISSION";
        case -20:
            return "RESERVATION_TOO_LONG";
        case -21:
            return "RESERVATION_WRONG_STATE";
        default:
            return "UNDEFINED_RESERVATION_RC";
    }
}

// This array follows enum State too; a new state needs an entry in both arrays and a higher upper
// bound in both tests.
const char *Reservation::reservation_state_string(int code) {
    static const char *const names[] = {"W", "S", "A", "AS", "CA", "C"};
    return code >= 0 && code <= 5 ? names[code] : "?";
}

namespace {
// Here op is the distance from the SET code of a group of three: 0 replaces, 1 adds, 2 deletes.
bool changeList(Vector<string> &list, int op, const Vector<string> &names) {
    switch (op) {
        case 0:
            // A replacement is taken as given, so duplicates in names are kept and an empty names
            // empties the list.
            list = names;
            return true;
        case 1:
            // The test runs against the growing list, so a name given twice in names is added
            // once.
            for (int i = 0; i < names.size(); i++)
                if (!list.find(names[i])) list.insert(names[i]);
            return true;
        case 2:
            // The search is repeated after every removal because a list may hold a name more than
            // once: deleting "a" from a, b, a takes two rounds and leaves b.
            for (int i = 0; i < names.size(); i++) {
                int k;
                while ((k = list.locate(names[i], 0)) >= 0) list.remove(k);
            }
            return true;
        default:
            return false;
    }
}
}  // namespace

// The range test keeps the difference within 0 to 2: USERS_DEL, 13, becomes 2. A GROUPS code is
// refused here and the list stays as it was.
bool Reservation::changeUsers(int code, const Vector<string> &names) {
    if (code < USERS_SET || code > USERS_DEL) return false;
    return changeList(users, code - USERS_SET, names);
}

// Same scheme from GROUPS_SET: GROUPS_ADD, 15, becomes 1.
bool Reservation::changeGroups(int code, const Vector<string> &names) {
    if (code < GROUPS_SET || code > GROUPS_DEL) return false;
    return changeList(groups, code - GROUPS_SET, names);
}

// The helper's answer is not needed, as it returns true for operation 2. Names not in the list are
// ignored, and number_of_nodes is left alone.
void Reservation::removeReservedNodes(const Vector<string> &names) { changeList(reserved_nodes, 2, names); }

// One group is tested per call, so a user with several groups needs a call for each. An empty
// group name never grants use, even if the list held an empty entry.
bool Reservation::canUse(const string &user, const string &group) const {
    if (user == owner) return true;
    if (users.find(user)) return true;
    return !group.empty() && groups.find(group);
}

namespace {
// Unequal names are compared up to the first dot, or whole when there is none, so "node1" matches
// "node1.site". Two full names with the same first part match as well.
bool sameHost(const string &a, const string &b) {
    if (a == b) return true;
    std::string x = a.c_str(), y = b.c_str();
    return x.substr(0, x.find('.')) == y.substr(0, y.find('.'));
}
}  // namespace

bool Reservation::selectReservation(const std::vector<string> &user_list,
                                    const std::vector<string> &group_list,
                                    const std::vector<string> &host_list) const {
    // Without this test, three empty lists would pass every check below and select the
    // reservation.
    if (user_list.empty() && group_list.empty() && host_list.empty()) return false;
    auto on = [](const std::vector<string> &l, const string &v) {
        for (const string &e : l)
            if (e == v) return true;
        return false;
    };
    // An empty list sets no condition; a list that is given must contain the value exactly.
    if (!user_list.empty() && !on(user_list, owner)) return false;
    if (!group_list.empty() && !on(group_list, zv_group)) return false;
    if (!host_list.empty()) {
        bool any = false;
        // The break below leaves only the inner loop; the test of any in the loop condition ends
        // the outer one.
        for (int i = 0; i < reserved_nodes.size() && !any; i++)
            for (const string &h : host_list)
                if (sameHost(h, reserved_nodes[i])) {
                    any = true;
                    break;
                }
        if (!any) return false;
    }
    return true;
}

// The guard holds the write lock until the method returns, so two threads counting at once do not
// lose an update. A caller should not already hold this lock.
void Reservation::incrementReservationUpdateCount() {
    ContextLockGuard hold(this, ContextLockGuard::WRITE);
    update_count++;
}

// The flag is tested first so that the trace arguments are not evaluated when tracing is off. The
// value in the first message is read before the lock is held and may be stale by the time it is
// printed.
void Reservation::contextLock() {
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "RES: %s: Attempting to lock Reservation %s for write, value = %d\n",
                 __PRETTY_FUNCTION__, reservation_id.c_str(), objectLock().value());
    objectLock().p();
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "RES: %s: Got Reservation write lock, value = %d\n", __PRETTY_FUNCTION__,
                 objectLock().value());
}

void Reservation::contextReadLock() {
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "RES: %s: Attempting to lock Reservation %s for read, value = %d\n",
                 __PRETTY_FUNCTION__, reservation_id.c_str(), objectLock().value());
    // Takes the lock in its shared form, where contextLock uses p().
    objectLock().pr();
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "RES: %s: Got Reservation read lock, value = %d\n", __PRETTY_FUNCTION__,
                 objectLock().value());
}

// Ends both a read and a write hold. The trace comes before the release, while the caller still
// holds the lock.
void Reservation::contextUnLock() {
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "RES: %s: Releasing lock on Reservation %s , value = %d\n",
                 __PRETTY_FUNCTION__, reservation_id.c_str(), objectLock().value());
    objectLock().v();
}

int Reservation::get_ref(const char *label) {
    string who = reservation_id;
    int n = Context::get_ref(label);
    if (dprintf_flag_is_set(D_REFCOUNT))
        dprintfx(D_REFCOUNT, 0, "+REF(RES): %s: count incremented to %d, label %s.\n", who.c_str(), n,
                 label ? label : "NULL");
    return n;
}

int Reservation::rel_ref(const char *label) {
    // The id is copied first: the release may delete the reservation.
    string who = reservation_id;
    // From here on only the local who and n may be used, not members.
    int n = Context::rel_ref(label);
    if (dprintf_flag_is_set(D_REFCOUNT))
        dprintfx(D_REFCOUNT, 0, "-REF(RES): %s: count decremented to %d, label %s.\n", who.c_str(), n,
                 label ? label : "NULL");
    return n;
}

// The order of the tests matters: a null key or one that is not a string is refused before its
// text is asked for.
bool Reservation::matches(Element *k) {
    string s;
    return k && k->type() == ZV_STRING_TYPE && k->to_string(s) == reservation_id;
}

// Replaces whatever s held and returns s itself, so the call can stand inside an expression. The
// node figure is the length of reserved_nodes, not number_of_nodes.
string &Reservation::to_string(string &s) {
    s = string::format("Reservation %s: owner %s, start %d, duration %d, state %s, mode %d, %d nodes",
                       reservation_id.c_str(), owner.c_str(), start_time, duration,
                       reservation_state(reservation_state_code), mode, reserved_nodes.size());
    return s;
}
