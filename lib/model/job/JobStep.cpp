/*
 * Adds step variables to a step and answers expression lookups by name. A lookup tries the step's
 * own numbers, then its name and id, then the texts of the step variables and the job's owner, and
 * at last the general attribute lookup. Names in the first stages are compared without regard to
 * case.
 */
#include "model/job/JobStep.h"

#include "model/core/ContextAttrAccess.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/StepVars.h"
#include "util/zvtext.h"

JobStep::JobStep() : step_vars(StepVars::allocate()) { step_vars->get_ref(nullptr); }

JobStep::~JobStep() {
    if (step_vars) step_vars->rel_ref(nullptr);
}

namespace {
const ContextAttr kJobStepAttrs[] = {
    ZV_ATTR_LIST(ZV_STEP_STEP_VARS, &JobStep::step_vars),
};
}  // namespace

// Linked to the table of Step, so this one lists just what is added here.
const ContextAttrTable JobStep::attr_table = {kJobStepAttrs, sizeof(kJobStepAttrs) / sizeof(kJobStepAttrs[0]),
                                              &Step::attr_table};

Element *JobStep::fetch(const char *name) {
    if (!name) return nullptr;
    struct IntVar {
        const char *name;
        int value;
    };
    // Filled anew on each call because it copies the current values of the fields.
    const IntVar ints[] = {
        {"UserPrio", user_priority},
        {"QDate", queue_date},
        {"ClassSysprio", class_sysprio},
        {"GroupSysprio", group_sysprio},
        {"UserSysprio", user_sysprio},
        {"StepState", state_code},
        {"SysPrio", sysprio},
        {"StepNumber", step_no},
        {"JobKey", job_key},
    };
    for (const IntVar &v : ints)
        if (stricmp(v.name, name) == 0) return Element::allocate_int(v.value);
    if (stricmp(name, "StepName") == 0) return Element::allocate_string(this->name);
    if (stricmp(name, "StepId") == 0) return Element::allocate_string(id());
    if (step_vars) {
        if (stricmp(name, "Class") == 0) return Element::allocate_string(step_vars->class_name);
        if (stricmp(name, "Account") == 0) return Element::allocate_string(step_vars->account);
        if (stricmp(name, "Group") == 0) return Element::allocate_string(step_vars->zv_group);
    }
    // A step with no job, or whose job has no credential, falls through to the general lookup.
    if (stricmp(name, "Owner") == 0 && job() && job()->credential)
        return Element::allocate_string(job()->credential->uname);
    return Context::fetch(name);
}
