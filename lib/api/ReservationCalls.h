// The public reservation calls: a request record the library fills with its defaults, the make
// call (through this machine's job queue daemon, which numbers the reservation), the change and
// remove calls (to the central manager) and the texts of their result codes.
//
// A reservation by job command file (RESERVATION_BY_JOBFILE) submits the file first, every step
// asking for a reservation made from the job ("MAKERES"), and then asks by the job's first step:
// the central manager binds the job's steps to the reservation it makes or changes.
#ifndef ZV_API_RESERVATIONCALLS_H
#define ZV_API_RESERVATIONCALLS_H

#include <ctime>
#include <string>
#include <vector>

class ZvError;

enum {
    RESERVATION_SET_START = 0,
    RESERVATION_SHIFT_START = 1,
    RESERVATION_SET_DURATION = 2,
    RESERVATION_SHIFT_DURATION = 3,
    RESERVATION_BY_NODE = 4,
    RESERVATION_ADD_NUM_NODE = 5,
    RESERVATION_BY_HOSTLIST = 6,
    RESERVATION_ADD_HOSTS = 7,
    RESERVATION_DROP_HOSTS = 8,
    RESERVATION_BY_JOBSTEP = 9,
    RESERVATION_BY_JOBFILE = 10,
    RESERVATION_SET_USERS = 11,
    RESERVATION_ADD_USERS = 12,
    RESERVATION_DROP_USERS = 13,
    RESERVATION_SET_GROUPS = 14,
    RESERVATION_ADD_GROUPS = 15,
    RESERVATION_DROP_GROUPS = 16,
    RESERVATION_SET_SHARED = 17,
    RESERVATION_SET_REMOVE_ON_IDLE = 18,
    RESERVATION_SET_OWNER = 19,
    RESERVATION_SET_GROUP = 20,
    RESERVATION_SHARED = 1,
    RESERVATION_REMOVE_ON_IDLE = 2
};

struct ZV_ReservationRequest {
    char **ids;         // filled on success: the new reservation's id, then a null
    char *start_time;   // "[mm/dd[/[cc]yy] ]HH:MM", local time
    int duration;       // minutes
    int data_kind;      // one of RESERVATION_BY_*
    void *data;         // int* nodes, char** hosts, char* step, char* file
    unsigned int mode;  // RESERVATION_SHARED | RESERVATION_REMOVE_ON_IDLE
    char **users;
    char **groups;
    char *group;
};

// One change of a reservation: kinds 0 and 9, 10, 19, 20 carry text (char*), 1 to 5, 17 and 18 an
// int* (minutes for 1 to 3; 1 or 0 for 17 and 18), 6 to 8 and 11 to 16 a null-terminated char**.
struct ZV_ReservationChange {
    int kind;
    void *data;
};

int zv_init_reservation_param(int version, ZvError **error, ZV_ReservationRequest *request);
// 0 when made; otherwise a negative reservation code (-5: the answer never came, the request may
// still have been granted).
int zv_make_reservation(int version, ZvError **error, ZV_ReservationRequest *request);
// Changes the reservation *id (host.rid.r) by the null-terminated list of changes, applied by the
// central manager together or not at all. 0 when changed; otherwise a negative reservation code
// (-5: the answer never came, the change may still have been made).
int zv_change_reservation(int version, ZvError **error, char **id, ZV_ReservationChange **changes);
// Removal by ids ("all" alone: every one the caller may remove), or by users, hosts and groups
// (null-terminated lists, each may be null). 0 when the central manager took the request (each
// removal is its own to check with zvqres).
// Each id is taken as typed and completed as full_reservation_id does; one that is no id
// answers -18 and nothing is sent.
int zv_remove_reservation(int version, ZvError **error, char **ids, char **users, char **hosts,
                          char **groups);
// A bind request: the job steps ("[host.]jobid[.stepid]", a job meaning all its steps, null
// terminated), the reservation to bind them to, or unbind 1 to unbind them from whatever
// reservation they are bound to or ask for.
struct ZV_BindRequest {
    char **jobsteplist;
    char *reservation_id;
    int unbind;
};
// 0 when the central manager took the request (each step is then bound or unbound by its own
// checks: zvq shows the outcome); otherwise a negative reservation code (-5: the outcome is not
// known, -18: a job step or a reservation id that does not read).
int zv_bind(int version, ZvError **error, ZV_BindRequest *request);
// Completes a reservation id "[host.]rid[.r]" to host.rid.r, the host the local machine when
// left out; false when it is not one.
bool full_reservation_id(std::string &id);
const char *reservation_rc(int code);
// The entries the central manager skipped in the last change, removal or bind request that it
// answered as done (each id and why, one line each); empty when it did all it was asked.
std::vector<std::string> &reservationSkipped();

// Seconds since the epoch of "[mm/dd[/[cc]yy] ]HH:MM" in local time (today, or this year, when
// left out); -1 for a text that does not read or a local time that does not exist.
long long cvt_dateTime_to_utc(const char *text, time_t now);
// A job step id "[host.]jobid.stepid" with this machine's name when the host is left out.
std::string fullStepId(const char *text);

#endif
