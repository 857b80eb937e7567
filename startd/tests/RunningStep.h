// The step cm.1.0 of a new job, running on n1, as the node's unit tests take it over.
#ifndef ZV_STARTD_TESTS_RUNNINGSTEP_H
#define ZV_STARTD_TESTS_RUNNINGSTEP_H

#include "model/job/Job.h"
#include "model/job/Status.h"
#include "startd/step/StartdStep.h"

// The job holds a reference the caller gives back.
inline StartdStep *runningStep(Job *&job) {
    job = Job::allocate();
    job->get_ref(nullptr);
    StartdStep *step = new StartdStep(0);
    step->_id = "cm.1.0";
    job->addStep(step);
    Status *st = Status::allocate();
    st->machine_name = "n1";
    st->state_code = Status::RUNNING;
    step->machines->append(st);
    step->status = st;
    return step;
}

#endif
