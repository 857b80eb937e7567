#include "common/ZvqRecords.h"

#include <cstdlib>
#include <cstring>

#include "common/CmdArgs.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/machine/ZvMachine.h"

namespace {
char *dup(const string &s) {
    char *p = strdup(s.c_str());
    if (!p) OutOfMemory();
    return p;
}
}  // namespace

int ZVQ_StatusFlags(unsigned int step_flags, int job_kind, int step_type, bool checkpointing) {
    int f = 0;
    f |= job_kind == 0 ? 0x4000 : job_kind == 1 ? 0x8000 : 0;
    static const int type_bits[] = {0x400, 0x800, 0x1000, 0x2000};
    if (step_type >= 0 && step_type < 4) f |= type_bits[step_type];
    unsigned int low = step_flags & 0xff;
    if (low & 0x10) f |= ZVQ_USER_HOLD;
    if (low & (0x2 | 0x8)) f |= ZVQ_SYSTEM_HOLD;
    if (low & 0x2) f |= ZVQ_MOVEJOB_HOLD;
    if (checkpointing) f |= ZVQ_CHECKPOINTING;
    return f;
}

_zvq_job *Create_ZVQ_JOB(Job *job) {
    _zvq_job *r = new _zvq_job;
    r->job_no = job->job_no;
    r->job_name = dup(job->name);
    r->schedd_host = dup(job->schedd_host);
    r->submit_host = dup(job->submit_host);
    r->queue_date = job->queue_date;
    if (job->credential) {
        r->owner = dup(job->credential->uname);
        r->group = dup(job->credential->gname);
    }
    r->job_obj = job;
    // The job id (host.job) cut at its last dot is the host of every step.
    std::string id = job->id().c_str();
    size_t dot = id.rfind('.');
    std::string host = dot == std::string::npos ? id : id.substr(0, dot);
    r->step_count = job->stepCount();
    r->steps = static_cast<_zvq_step **>(calloc(static_cast<size_t>(r->step_count) + 1, sizeof(_zvq_step *)));
    if (!r->steps) OutOfMemory();
    UiLink<Step> *cur = nullptr;
    int i = 0;
    bool typed = false;
    for (Step *s = job->getFirstStep(cur); s && i < r->step_count; s = job->getNextStep(cur), i++) {
        _zvq_step *st = new _zvq_step;
        st->job_no = r->job_no;
        st->step_no = s->step_no;
        st->host = strdup(host.c_str());
        st->step_name = dup(s->name);
        st->step_type = s->step_mode;
        st->job_kind = job->job_type;
        st->state = s->state_code;
        st->user_priority = s->user_priority;
        st->system_priority = s->sysprio;
        st->q_sysprio = s->q_sysprio;
        st->status_flags = ZVQ_StatusFlags(s->flags(), job->job_type, s->step_mode, s->checkpointing != 0);
        JobStep *js = dynamic_cast<JobStep *>(s);
        if (js && js->stepVars()) st->class_name = dup(js->stepVars()->class_name);
        int n = s->machines ? s->machines->count() : 0;
        if (n > 0) {
            st->machs = static_cast<char **>(calloc(static_cast<size_t>(n) + 1, sizeof(char *)));
            // The statuses in list order; a machine this process has no record of keeps its name.
            UiLink<Status> *mc = nullptr;
            for (Status *ms = s->machines->first(mc); ms && st->mach_count < n; ms = s->machines->next(mc))
                st->machs[st->mach_count++] = dup(ms->machine() ? ms->machine()->name() : ms->machine_name);
        }
        st->status_text = s->negotiator_messages.c_str();
        st->job = r;
        st->step_obj = s;
        if (!typed && st->step_type >= 1 && st->step_type <= 3) {
            r->job_type_flags = 1 << st->step_type;
            typed = true;
        }
        r->steps[i] = st;
    }
    r->step_count = i;
    return r;
}

void Free_ZVQ_JOB(_zvq_job *r) {
    if (!r) return;
    for (int i = 0; r->steps && i < r->step_count; i++) {
        _zvq_step *st = r->steps[i];
        if (!st) continue;
        free(st->host);
        free(st->step_name);
        free(st->class_name);
        for (int m = 0; m < st->mach_count; m++) free(st->machs[m]);
        free(st->machs);
        delete st;
    }
    free(r->steps);
    free(r->job_name);
    free(r->schedd_host);
    free(r->submit_host);
    free(r->owner);
    free(r->group);
    delete r;
}
