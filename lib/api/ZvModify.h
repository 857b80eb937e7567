// The modify and run-scheduler calls: zvmodify fills one ZvModifyRequest for one step, the library
// sends the central manager's 35 and explains its answer; zvrunscheduler asks for a cycle (134).
#ifndef ZV_API_ZVMODIFY_H
#define ZV_API_ZVMODIFY_H

class ZvError;

struct ZvModifyRequest {
    int type;    // 0 execution factor ... 7 system priority (the central manager's keyword codes)
    void *data;  // int for 0, 1, 3, 6 and 7; long long for 2; the text itself for 4 and 5
};

// Sends the modification (request and steps are null-terminated arrays of one entry each; version
// 330). 0: the central manager accepted it; otherwise the library's explanation is kept for
// zv_error: a refusal by its result code (negative), 1 when it was not sent, ZV_ANSWER_LOST
// (ApiReport.h) when it went out and its answer was lost.
int zv_modify(int version, ZvError **error, ZvModifyRequest **request, char **steps);

// Asks the central manager for a scheduling cycle now. 0: asked; otherwise explained for zv_error
// (-4: the negotiator runs its own cycles; -7: the sender is no administrator; 1: not sent;
// ZV_ANSWER_LOST: sent, its answer lost).
int zv_run_scheduler(int version, ZvError **error);

// The explanation of a result code of the modify request.
const char *zv_modify_explanation(int code);

#endif
