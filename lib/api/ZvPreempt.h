// The preempt request's public call: zvpreempt fills a ZvPreemptRequest, the library turns it into
// the central manager's 95 (ZvPreemptParms) and sends it.
#ifndef ZV_API_ZVPREEMPT_H
#define ZV_API_ZVPREEMPT_H

class ZvError;

struct ZvPreemptRequest {
    int type;      // 0 preempt, 1 resume
    int method;    // -1 not given (suspend), else a preemptMethodEnum code
    char **users;  // null-terminated word lists, or null
    char **hosts;
    char **jobs;  // host.job[.step] as the user wrote them; a missing host is this machine
};

// Sends the request (request is a null-terminated array holding one record; version 330). 0: the
// central manager took it and the job queue daemons stored it; -1: it refused (the caller is no
// administrator); 1: not sent; 2: taken, but a job queue daemon did not confirm storing it in
// time; ZV_ANSWER_LOST (ApiReport.h): sent, its answer lost. The library's explanation is kept
// for zv_error; record is not used.
int zv_preempt_jobs(int version, ZvError **error, ZvPreemptRequest **request, void **record);

// The method code of su, vc, rm, sh or uh (in either case); -1 for any other name.
int preemptMethodEnum(const char *name);

#endif
