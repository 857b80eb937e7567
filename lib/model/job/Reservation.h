// A reservation of machines for a time: who may use it, the steps bound to it, its state.
#ifndef ZV_MODEL_RESERVATION_H
#define ZV_MODEL_RESERVATION_H

#include <ctime>
#include <vector>

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class Reservation : public Context {
public:
    Reservation();
    ~Reservation() override;

    int sub_type() const override { return ZV_RESERVATION_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created Reservation.
    static Reservation *(*_allocFcn)();
    static void registerAlloc(Reservation *(*fn)()) { _allocFcn = fn; }
    static Reservation *allocate();

    enum Mode { DEFAULT = 0, SHARED = 0x1, REMOVE_ON_IDLE = 0x2 };
    enum State { WAITING = 0, SETUP = 1, ACTIVE = 2, ACTIVE_SHARED = 3, CANCEL = 4, COMPLETE = 5 };
    enum ListOp {
        USERS_SET = 11,
        USERS_ADD = 12,
        USERS_DEL = 13,
        GROUPS_SET = 14,
        GROUPS_ADD = 15,
        GROUPS_DEL = 16
    };

    const string &id() const { return reservation_id; }
    int endTime() const;
    void setReservationStartTime(int t, int setup_seconds = 0);
    void setModeShared(bool on) { mode = on ? (mode | SHARED) : (mode & ~SHARED); }
    void setModeRemoveOnIdle(bool on) { mode = on ? (mode | REMOVE_ON_IDLE) : (mode & ~REMOVE_ON_IDLE); }
    static const char *reservation_state(int code);
    // The text of a reservation request's return code (0 success, -1 to -21).
    static const char *rc_text(int code);
    static const char *reservation_state_string(int code);  // the short form ("W", "A", ...)
    // Users and groups lists: replace, add or delete names; false for another code.
    bool changeUsers(int code, const Vector<string> &names);
    bool changeGroups(int code, const Vector<string> &names);
    void removeReservedNodes(const Vector<string> &names);
    // Whether the user (or a member of one of the groups) may use it: the owner, a listed user or
    // a listed group.
    bool canUse(const string &user, const string &group) const;
    // Whether the reservation matches a selection by lists: its owner on users, its group on groups,
    // one of its hosts on hosts (exact, or by the short name); every list given must match, and with
    // no list at all nothing is selected.
    bool selectReservation(const std::vector<string> &users, const std::vector<string> &groups,
                           const std::vector<string> &hosts) const;
    void incrementReservationUpdateCount();
    // Times are kept in 32 bits, as the record travels; a later time is clamped, not wrapped.
    void setActualReservationStartTime(time_t t) { actual_start_time = clampTime(t); }
    void setActualReservationEndTime(time_t t) { actual_end_time = clampTime(t); }
    static int clampTime(time_t t) { return t > 0x7fffffff ? 0x7fffffff : t < 0 ? 0 : static_cast<int>(t); }

    // The reservation's lock, traced at D_LOCKING.
    void contextLock() override;
    void contextReadLock() override;
    void contextUnLock() override;
    // Reference counting traced at D_REFCOUNT ("+REF(RES)", "-REF(RES)").
    int get_ref(const char *label = nullptr) override;
    int rel_ref(const char *label = nullptr) override;
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }
    virtual void setupErrorMail(Vector<string> &) {}

    Element *key() override { return Element::allocate_string(reservation_id); }
    bool matches(Element *k) override;
    string &to_string(string &s) override;

    string reservation_id;
    int start_time;
    int duration;
    Vector<string> reserved_nodes;
    Vector<string> bound_steps;
    int mode;
    int reservation_state_code;
    string owner;
    string zv_group;
    int creation_time;
    string modified_by;
    int modify_time;
    Vector<string> users;
    Vector<string> groups;
    int number_of_nodes;
    string schedd_host;
    string submit_host;
    int reserve_by;
    string job_step;
    int rid;
    int setup_begin_time;
    int actual_start_time;
    int actual_end_time;
    int update_count;
};

#endif
