// The public reservation calls: a request record the library fills with its defaults, the make
// call (through this machine's job queue daemon, which numbers the reservation), the remove call
// (to the central manager) and the texts of their result codes.
#ifndef ZV_API_RESERVATIONCALLS_H
#define ZV_API_RESERVATIONCALLS_H

#include <ctime>

class ZvError;

enum {
    RESERVATION_BY_NODE = 4,
    RESERVATION_BY_HOSTLIST = 6,
    RESERVATION_BY_JOBSTEP = 9,
    RESERVATION_BY_JOBFILE = 10,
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

int zv_init_reservation_param(int version, ZvError **error, ZV_ReservationRequest *request);
// 0 when made; otherwise a negative reservation code (-5: the answer never came, the request may
// still have been granted).
int zv_make_reservation(int version, ZvError **error, ZV_ReservationRequest *request);
// Removal by ids ("all" alone: every one the caller may remove), or by users, hosts and groups
// (null-terminated lists, each may be null). 0 when the central manager took the request (each
// removal is its own to check with zvqres).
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
// known, -18: a job step that does not read).
int zv_bind(int version, ZvError **error, ZV_BindRequest *request);
const char *reservation_rc(int code);

// Seconds since the epoch of "[mm/dd[/[cc]yy] ]HH:MM" in local time (today, or this year, when
// left out); -1 for a text that does not read or a local time that does not exist.
long long cvt_dateTime_to_utc(const char *text, time_t now);

#endif
