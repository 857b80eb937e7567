// The flat records zvq prints from: one job record holding its step records, made from a job of
// the answer and freed before the next job is made.
#ifndef ZV_COMMANDS_ZVQRECORDS_H
#define ZV_COMMANDS_ZVQRECORDS_H

#include <string>

class Job;
class Step;

struct _zvq_job;

struct _zvq_step {
    int job_no = 0;
    int step_no = 0;
    char *host = nullptr;  // the host part of the job id
    char *step_name = nullptr;
    int step_type = 0;
    int job_kind = 0;
    int status_flags = 0;
    int state = 0;
    int user_priority = 0;
    int system_priority = 0;
    int q_sysprio = 0;
    int mach_count = 0;
    char **machs = nullptr;  // machine names, the running-on host first
    char *class_name = nullptr;
    double cpu_seconds = -1;  // user plus system time of the step's usage; -1 none recorded
    std::string status_text;
    _zvq_job *job = nullptr;
    Step *step_obj = nullptr;
};

struct _zvq_job {
    int version = 10;
    int job_no = 0;
    char *job_name = nullptr;
    char *schedd_host = nullptr;
    char *submit_host = nullptr;
    long long queue_date = 0;
    int job_type_flags = 1;
    char *owner = nullptr;
    char *group = nullptr;
    int step_count = 0;
    _zvq_step **steps = nullptr;  // step_count entries and a null
    Job *job_obj = nullptr;
};

// Status bits of a step record.
enum {
    ZVQ_USER_HOLD = 0x4,
    ZVQ_SYSTEM_HOLD = 0x8,
    ZVQ_CHECKPOINTING = 0x400000,
    ZVQ_MOVEJOB_HOLD = 0x4000000,
};

_zvq_job *Create_ZVQ_JOB(Job *job);
void Free_ZVQ_JOB(_zvq_job *job);
// The status bits of a step from its flag word, kind and type.
int ZVQ_StatusFlags(unsigned int step_flags, int job_kind, int step_type, bool checkpointing);

#endif
