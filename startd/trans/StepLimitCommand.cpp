#include "startd/trans/StepLimitCommand.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/job/StepVars.h"
#include "model/job/ZvLimit.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

int StepLimitCommand::do_command() {
    Startd *d = Startd::theStartd;
    // Only the central manager in force limits a step.
    if (!d || !senderIs(d->centralManager(), "the central manager")) {
        status_ = 0;
        return 0;
    }
    if (!readStepId("StepLimit: Cannot read Step id.", true)) return 0;
    int type = 0;
    if (!readInt(type)) {
        dprintfc(D_ALWAYS, "StepLimit: Cannot read limit_type. errno = %d\n", errno);
        status_ = 0;
        return 0;
    }
    if (!endRequest()) return 0;
    const char *name = type == 2 ? "Hard Wall Clock" : "Soft Wall Clock";
    dprintfc(D_FULLDEBUG, "StepLimit: received StepLimit transaction of type \"%s\" from cm for step %s.\n",
             name, stepId_.c_str());
    Startd *s = Startd::theStartd;
    StartdStep *step = s ? s->starterTable.getEntry(stepId_) : nullptr;
    int reply = 0;
    if (!step) {
        dprintfc(D_ALWAYS, "StepLimit: Unable to locate job data for step %s.\n", stepId_.c_str());
    } else {
        StepVars *v = step->stepVars();
        ZvLimit *wall = v ? v->limit(ZvLimit::WALL_CLOCK) : nullptr;
        long long value = !wall ? -1 : type == 2 ? wall->hard : wall->soft;
        ZvLimit record(ZvLimit::WALL_CLOCK);
        record.hard = -1;
        record.soft = -1;
        record.setLabels();
        step->writeLock("StepLimit");
        // A soft order comes again after a restart of the central manager, which cannot know
        // whether its first one arrived: the step's status file does.
        if (type == 2 || step->keepSoftFired(StartdStep::SOFT_WALL_CLOCK_ORDERED))
            step->redline_cpu(type, name, value, record);
        else
            dprintfc(D_ALWAYS,
                     "StepLimit: the soft wall-clock limit of step %s acted before; the order is ignored.\n",
                     stepId_.c_str());
        if (type == 2) step->change_state(StartdStep::STEP_STATE_TASKS_ENDED);
        step->unlock("StepLimit");
        reply = 1;
        step->relRef("StepLimit");
    }
    if (!answer(reply)) dprintfc(D_ALWAYS, "StepLimit: Can't send ack. errno = %d\n", errno);
    status_ = 1;
    return 1;
}
