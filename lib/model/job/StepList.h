// The steps of a job in the job's own order, and whether they run independently or in sequence.
// Every step that enters the list learns its job.
#ifndef ZV_MODEL_STEPLIST_H
#define ZV_MODEL_STEPLIST_H

#include "model/core/ContextList.h"
#include "model/job/Step.h"

class Job;

class StepList : public ContextList<Step> {
public:
    enum Order { SEQUENTIAL = 0, INDEPENDENT = 1 };

    StepList() {}
    int sub_type() const override { return ZV_STEPLIST_TYPE; }

    static StepList *(*_allocFcn)();
    static void registerAlloc(StepList *(*fn)()) { _allocFcn = fn; }
    static StepList *allocate();

    bool isIndependent() const { return order == INDEPENDENT; }
    bool isSequential() const { return order == SEQUENTIAL; }
    int stepCount() const { return count(); }
    void owner(Job *j);
    Job *owner() const { return owner_; }

    void actionOnInsert(Step *s) override;

    // For a program whose steps live by their references: the list releases its steps instead of
    // deleting them, whatever owns word a peer sends.
    void releaseSteps() {
        ownsElements = 0;
        keepOwns = true;
    }

    // The list's own attributes travel before the list items.
    bool encode(ZvStream &s) override;
    bool insert(ZV_Specification spec, Element *e) override;
    Element *fetch(ZV_Specification spec) override;
    bool directField(int) const override { return false; }
    using ContextList<Step>::fetch;

    int order = INDEPENDENT;
    int counter = 0;  // the job's step-list counter

private:
    Job *owner_ = nullptr;
};

#endif
