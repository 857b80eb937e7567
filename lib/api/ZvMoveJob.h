// The move request's public call: zvmovejob names a job and the cluster to move it to; the library
// sends the central manager's 143 with relay parameters naming its own answer port, and follows
// the move's answers to the end.
#ifndef ZV_API_ZVMOVEJOB_H
#define ZV_API_ZVMOVEJOB_H

class ZvError;

struct ZvMoveJobRequest {
    char *cluster_name;
    char *job_id;  // host.job as the user wrote it; a missing host is this machine
};

// Moves the job (request is a null-terminated array holding one record; version 330). Each
// answer's text is printed (severe flag) as it comes. 0 only once the target cluster answered that
// the job was submitted there; 1 otherwise: refused, failed, or no final answer within
// MULTICLUSTER_ANSWER_TIMEOUT seconds (the outcome is then unknown). The explanation is kept for
// zv_error.
int zv_move_job(int version, ZvError **error, ZvMoveJobRequest **request);

#endif
