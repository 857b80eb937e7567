// The reasons a planner gives a step it cannot place: catalog texts of message set 30 appended to
// the step's messages, which its refusal carries back to the job queue daemon.
#ifndef ZV_CM_SCHED_STEPMESSAGES_H
#define ZV_CM_SCHED_STEPMESSAGES_H

#include "cmStep.h"
#include "log/dprintf.h"

// Whether the planners explain their refusals to the step: an immediate step must be told why it
// did not start, and a caller may ask for the reasons of any step.
inline bool wantsReasons(const cmStep *s) {
    return (s->step_flags & Step::IMMEDIATE) != 0 || (s->cm_flags & cmStep::COLLECT_MESSAGES) != 0;
}

// Appends the catalog text (the program's name first) to the step's messages.
template <class... A>
void appendStepMessage(cmStep *s, int number, const char *fmt, A... a) {
    string m;
    dprintfToBuf(m, D_NLS | D_NOHEADER, 30, number, fmt, dprintf_command(), a...);
    s->negotiator_messages += m;
}

#endif
