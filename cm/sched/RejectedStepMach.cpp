/*
 * Ties a reference on the step to the record's own life.
 */
#include "RejectedStepMach.h"

#include "cmStep.h"

RejectedStepMach::RejectedStepMach(cmStep *s, cmMachine *m) : step(s), machine(m) { step->get_ref(nullptr); }

RejectedStepMach::~RejectedStepMach() { step->rel_ref(nullptr); }
