/*
 * Accepts an element only when both its sub type and class say job.
 */
#include "ZvQueryJobs.h"

#include "model/core/Element.h"
#include "model/job/Job.h"

bool ZvQueryJobs::accepts(Element *e) const {
    return e && e->sub_type() == ZV_JOB_TYPE && dynamic_cast<Job *>(e);
}
