// The outside scheduler's public start call: the library turns a ZvStartRequest into the central
// manager's 84 (StartParms) and answers the central manager's reply code.
#ifndef ZV_API_ZVSTART_H
#define ZV_API_ZVSTART_H

class ZvError;

struct ZvStartRequest {
    const char *step_id;  // host.job.step
    char **machines;      // null-terminated: one host name per task, in task order
    // Adapter usages, usages per task × tasks of them (0 for none): parallel arrays.
    int usages;
    char **adapters;
    char **protocols;   // "MPI", "KOMI", "MPI_KOMI" or "PVM"
    char **subsystems;  // "US" or "IP"
    int *windows;
    unsigned long long *memory;
};

// Sends the request (version 330). The central manager's answer: 0 started (or, for a
// preempted step, its resume ordered), a negative refusal code; 1 when it could not be sent,
// ZV_ANSWER_LOST (ApiReport.h) when it went out and its answer was lost (the library's report says
// why, for zv_error).
int zv_start_step(int version, ZvStartRequest *request, ZvError **error);

#endif
