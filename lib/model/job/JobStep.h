// A step of a job with its step variables and the steps that wait for it.
#ifndef ZV_MODEL_JOBSTEP_H
#define ZV_MODEL_JOBSTEP_H

#include "model/job/Step.h"

class StepVars;

class JobStep : public Step {
public:
    JobStep();
    ~JobStep() override;

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    StepVars *stepVars() { return step_vars; }
    // The steps that depend on this one (held by identity, not owned).
    UiList<Step> successors;
    void addSucc(Step *s) { successors.insert_last(s); }
    void removeSucc(Step *s) { successors.delete_elem(s); }
    // The step's variables by name for expressions (case ignored), then the named attributes.
    Element *fetch(const char *name) override;
    using Step::fetch;

    StepVars *step_vars;
};

#endif
