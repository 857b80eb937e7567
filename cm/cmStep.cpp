#include "cmStep.h"

#include "ClassRec.h"
#include "GroupRec.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "log/dprintf.h"
#include "model/job/StepVars.h"

int cmStep::receivedState(int code) {
    switch (code) {
        // Held, deferred, set-aside and rejected steps are filed idle: the filing itself works out
        // hold, start date and limits again from the step.
        case 9:
        case 11:
        case 15:
        case 17:
        case 18:
        case 19:
            return STATE_IDLE;
        case 1:
            return STATE_STARTING;
        case 4:
        case 5:
            return STATE_RUNNING;
        case 6:
            return STATE_REMOVED;
        case 16:
            return STATE_NOTRUN;
        default:
            return code >= 0 && code <= 22 ? code : -1;
    }
}

cmStep::cmStep() {}

cmStep::~cmStep() {}

bool cmStep::initialize(cmJob *job, cmMachine *schedd) {
    int mapped = receivedState(state_code);
    if (mapped < 0) {
        dprintfx(D_ALWAYS, 0, "Step %s arrived in unknown state %d; its job is refused.\n", id().c_str(),
                 state_code);
        return false;
    }
    if (mapped != state_code) {
        prev_state = state_code;
        state_code = mapped;
    }
    cm_job = job;
    schedd_machine = schedd;
    cm *c = cm::thecm;
    string owner = job ? job->owner() : string();
    StepVars *sv = stepVars();
    user_rec = c->getUser(owner);
    group_rec = c->getGroup(sv && !sv->zv_group.empty() ? sv->zv_group : string("No_Group"));
    class_rec = c->getClass(sv && !sv->class_name.empty() ? sv->class_name : string("No_Class"));
    if (!dependency.empty()) step_flags |= DEPENDENT_STEP;
    for (int i = 0; i < host_list.size(); i++) {
        cmMachine *m = cmMachine::find(host_list[i].c_str());
        if (m) run_mach.push_back(m);
    }
    return true;
}

void cmStep::changeState(int code) {
    dprintfx(D_FULLDEBUG, 0, "%s state change %s(old)->%s(cur)->%s(new)\n", id().c_str(),
             stateName(prev_state), stateName(state_code), stateName(code));
    prev_state = state_code;
    state_code = code;
}

void cmStep::increment_count() {}
void cmStep::decrement_count() {}
void cmStep::preempt_used_resources() { resources_released = true; }
void cmStep::terminate(const string &, int) {}
